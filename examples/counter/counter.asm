; counter.asm: a counter service that other loadable modules call.
;
; Its data lives in DGROUP, a group of two data segments; the other module
; reaches the data through the group (extern ...:wrt DGROUP), which puts the
; frame in the data image whatever segment the extern line stands in.

        segment _DATA public align=4 class=DATA use32
        segment _BSS public align=4 class=BSS use32
        group   DGROUP _DATA _BSS

        segment _TEXT public align=16 class=CODE use32

        extern  OpenSemaphore, CloseSemaphore, WaitSemaphore, SignalSemaphore   ; imported
        extern  Step                    ; step.asm
        global  CounterInit, CounterExit, CounterCanUnload, CounterNext
        global  counterValue, counterUsers, counterLock

; CounterInit: the start procedure; 0 on success.
CounterInit:
        push    1
        call    OpenSemaphore
        add     esp, 4
        mov     [counterLock], eax
        mov     dword [counterValue], 0
        xor     eax, eax
        ret

; CounterExit: the exit procedure.
CounterExit:
        push    dword [counterLock]
        call    CloseSemaphore
        add     esp, 4
        ret

; CounterCanUnload: the check procedure; 0 when no module uses the counter.
CounterCanUnload:
        mov     eax, [counterUsers]
        ret

; CounterNext(): advances the counter by its current step and returns it.
CounterNext:
        push    dword [counterLock]
        call    WaitSemaphore
        add     esp, 4
        call    Step                    ; eax = the step
        add     [counterValue], eax
        push    dword [counterLock]
        call    SignalSemaphore
        add     esp, 4
        mov     eax, [counterValue]
        ret

        segment _DATA
counterValue dd 0
counterUsers dd 0

        segment _BSS
counterLock  resd 1
