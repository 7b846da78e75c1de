; Reads two numbers and prints their sum: a learner's 32-bit program.
%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        call    read_int
        mov     ebx, eax
        call    read_int
        add     eax, ebx
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
