; stats.asm: counters shared by the other modules.

        segment _TEXT public align=16 class=CODE use32

        global  ResetStats
ResetStats:
        mov     dword [commandCount], 0
        mov     edi, history
        mov     ecx, HISTORY_SIZE / 4
        xor     eax, eax
        rep stosd
        ret

        segment _DATA public align=4 class=DATA use32

        global  commandCount
commandCount dd 0

        segment _BSS public align=16 class=BSS use32

HISTORY_SIZE equ 256
history   resb  HISTORY_SIZE            ; reserved space
