; A call into the C library with the direction flag set.
%include "conlib32.inc"
extern puts
section .rodata
done:   db "fim", 0
section .text
global main
main:
        std
        push    done
        call    puts                    ; expect: call-state
        add     esp, 4
        cld
        xor     eax, eax
        ret
