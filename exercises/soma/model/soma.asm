; soma, the model solution for conlib32: reads two integers into the two
; local cells of main's stack frame, shows the frame, then prints their sum.
%include "conlib32.inc"

section .rodata
sum_text:       db "A soma e ", 0

section .text
global main
main:
        push    ebp
        mov     ebp, esp
        sub     esp, 8                  ; [ebp-4]: the first integer, [ebp-8]: the second
        call    read_int
        mov     [ebp-4], eax
        call    read_int
        mov     [ebp-8], eax
        dump_stack 1, 0, 2              ; the saved EBP, then the two cells
        mov     eax, sum_text
        call    print_string
        mov     eax, [ebp-4]
        add     eax, [ebp-8]
        call    print_int
        call    print_nl
        leave
        xor     eax, eax
        ret
