; soma, the model solution for conlib64: reads two integers into the two
; local cells of main's stack frame, shows the frame, then prints their sum.
%include "conlib64.inc"
default rel

section .rodata
sum_text:       db "A soma e ", 0

section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        sub     rsp, 16                 ; [rbp-8]: the first integer, [rbp-16]: the second
        call    read_int
        mov     [rbp-8], rax
        call    read_int
        mov     [rbp-16], rax
        dump_stack 1, 0, 2              ; the saved RBP, then the two cells
        lea     rax, [sum_text]
        call    print_string
        mov     rax, [rbp-8]
        add     rax, [rbp-16]
        call    print_int
        call    print_nl
        leave
        xor     eax, eax
        ret
