; print.asm: line output through the operating system's console service.

        segment _TEXT public align=16 class=CODE use32

        extern  ConsolePrintf           ; imported (IMPORT in hello.def)
        global  PrintLine, Greet

; PrintLine(const char *text): writes text and a line break.
PrintLine:
        push    dword [esp+4]
        push    lineFormat
        call    ConsolePrintf
        add     esp, 8
        ret

; Greet(): exported entry that other modules may call.
Greet:
        push    dword [messages + 4]    ; second entry of the message table
        call    PrintLine
        add     esp, 4
        ret

        segment _DATA public align=4 class=DATA use32

lineFormat db   "%s", 10, 0
hi        db    "hi", 0
again     db    "hello again", 0
          align 4
messages  dd    hi, again               ; a pointer table in data

        segment _BSS public align=4 class=BSS use32

scratch   resb  64                      ; reserved space, no data records

        group   DGROUP _DATA _BSS
