; soma, by Davi: a comma is missing, and NASM says so.
%include "conlib64.inc"
default rel

section .rodata
sum_text:       db "A soma e ", 0

section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        sub     rsp, 16
        call    read_int
        mov     [rbp-8] rax
        call    read_int
        mov     [rbp-16], rax
        dump_stack 1, 0, 2
        lea     rax, [sum_text]
        call    print_string
        mov     rax, [rbp-8]
        add     rax, [rbp-16]
        call    print_int
        call    print_nl
        leave
        xor     eax, eax
        ret
