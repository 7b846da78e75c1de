; soma, by Ana: main here, its text in texto.asm.
%include "conlib32.inc"
extern sum_text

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
        call    print_nl
        leave
        xor     eax, eax
        ret
