; Reads two numbers and prints their sum: a learner's 64-bit program.
%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        call    read_int
        mov     rbx, rax
        call    read_int
        add     rax, rbx
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
