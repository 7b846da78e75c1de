; soma, by Carla: adds the second integer by counting, but never counts it
; down, so that the loop never ends.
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
        mov     ecx, [ebp-8]
.count: inc     eax
        cmp     ecx, 0
        jne     .count
        call    print_int
        call    print_nl
        leave
        xor     eax, eax
        ret
