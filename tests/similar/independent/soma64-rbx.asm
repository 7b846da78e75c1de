; soma for conlib64: the cells filled, then added through RBX.
%include "conlib64.inc"
default rel

section .rodata
texto: db "A soma e ", 0

section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        sub     rsp, 16
        push    rbx
        push    rbx
        call    read_int
        mov     [rbp-8], rax
        call    read_int
        mov     [rbp-16], rax
        dump_stack 1, 0, 2
        mov     rbx, [rbp-16]
        add     rbx, [rbp-8]
        lea     rax, [texto]
        call    print_string
        mov     rax, rbx
        call    print_int
        call    print_nl
        mov     rbx, [rbp-24]
        leave
        xor     eax, eax
        ret
