; A write system call while the C library still holds print_string's text.
%include "conlib32.inc"
section .rodata
first:  db "primeiro", 10, 0
second: db "segundo", 10
section .text
global main
main:
        push    ebx
        mov     eax, first
        call    print_string
        mov     eax, 4
        mov     ebx, 1
        mov     ecx, second
        mov     edx, 8
        int     0x80                    ; expect: system-call
        pop     ebx
        xor     eax, eax
        ret
