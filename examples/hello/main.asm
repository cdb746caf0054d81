; main.asm: entry and exit procedures of the hello module.
;
; The linker calls _Prelude when the module is loaded and _Stop when it is
; unloaded (the default procedure names; hello.def names no START or EXIT).

        segment _TEXT public align=16 class=CODE use32

        extern  PrintLine               ; print.asm
        global  _Prelude, _Stop

_Prelude:
        push    greeting
        call    PrintLine
        add     esp, 4
        inc     dword [loadCount]
        xor     eax, eax                ; 0: loaded successfully
        ret

_Stop:
        push    farewell
        call    PrintLine
        add     esp, 4
        ret

        segment _DATA public align=4 class=DATA use32

greeting  db      "Hello from a Velmora loadable module", 0
farewell  db      "Goodbye", 0

        segment _BSS public align=4 class=BSS use32

        global  loadCount
loadCount resd    1

        group   DGROUP _DATA _BSS
