; handlers.asm: the command handlers.

        segment _DATA public align=4 class=DATA use32
        extern  commandCount            ; stats.asm (data)

        segment _TEXT public align=16 class=CODE use32
        extern  ConsoleWrite            ; imported
        global  CmdHelp, CmdList, CmdQuit

CmdHelp:
        push    helpText
        jmp     Say
CmdList:
        push    listText
        jmp     Say
CmdQuit:
        push    quitText
Say:
        call    ConsoleWrite
        add     esp, 4
        inc     dword [commandCount]
        xor     eax, eax
        ret

        segment _DATA

helpText  db    "help list quit", 0
listText  db    "nothing to list", 0
quitText  db    "bye", 0
