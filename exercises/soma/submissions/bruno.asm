; soma, by Bruno: the sum is right, but no line end follows it.
%include "conlib32.inc"

section .rodata
sum_text:       db "A soma e ", 0

section .text
global main
main:
        push    ebp
        mov     ebp, esp
        sub     esp, 8
        call    read_int
        mov     [ebp-4], eax
        call    read_int
        mov     [ebp-8], eax
        dump_stack 1, 0, 2
        mov     eax, sum_text
        call    print_string
        mov     eax, [ebp-4]
        add     eax, [ebp-8]
        call    print_int
        leave
        xor     eax, eax
        ret
