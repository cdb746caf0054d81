; step.asm: the step of the counter, chosen from a table by the value.

        segment _TEXT public align=16 class=CODE use32

        extern  counterValue:wrt DGROUP ; counter.asm, in DGROUP
        global  Step

; Step: eax = steps[counterValue mod 4].
Step:
        mov     eax, [counterValue]
        and     eax, 3
        mov     eax, [steps + eax*4]
        ret

        segment _DATA public align=4 class=DATA use32
steps   dd      1, 2, 3, 5
        segment _BSS public align=4 class=BSS use32
        group   DGROUP _DATA _BSS
