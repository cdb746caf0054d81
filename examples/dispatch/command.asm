; command.asm: command dispatch through a table of handlers.
;
; The handler table lives in data and points into code of other modules;
; Dispatch calls through it, and calls the range check in this module's
; second code segment.

; vkxlink checks that a fixup's frame lies in the same image as its target.
; NASM takes the frame of an external from the segment in which the extern
; is declared, so data symbols are declared in a data segment and code
; symbols in a code segment.
        segment _DATA public align=4 class=DATA use32
        extern  commandCount            ; stats.asm (data)

        segment _TEXT public align=16 class=CODE use32
        extern  CmdHelp, CmdList, CmdQuit   ; handlers.asm (code)
        extern  ResetStats              ; stats.asm (code)
        global  Dispatch, DispatchInit, DispatchDone

; Dispatch(unsigned command): runs the handler of a command; -1 if unknown.
Dispatch:
        mov     eax, [esp+4]
        call    CheckRange              ; a call into the _INIT segment below
        jc      .unknown
        call    [handlers + eax*4]
        ret
.unknown:
        mov     eax, -1
        ret

DispatchInit:
        mov     dword [commandCount], 0
        call    ResetStats              ; stats.asm
        xor     eax, eax
        ret

DispatchDone:
        ret

        segment _INIT public align=4 class=CODE use32

        nop                             ; CheckRange is not at offset 0
        nop
; CheckRange: carry set when eax is not a command number.
CheckRange:
        cmp     eax, HANDLER_COUNT
        cmc
        ret

        segment _DATA

handlers  dd    CmdHelp, CmdList, CmdQuit
HANDLER_COUNT equ ($ - handlers) / 4
