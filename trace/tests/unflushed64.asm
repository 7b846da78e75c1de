; A write system call while the C library still holds print_string's text.
%include "conlib64.inc"
default rel
section .rodata
first:  db "primeiro", 10, 0
second: db "segundo", 10
section .text
global main
main:
        sub     rsp, 8
        lea     rax, [first]
        call    print_string
        mov     eax, 1
        mov     edi, 1
        lea     rsi, [second]
        mov     edx, 8
        syscall                         ; expect: system-call
        add     rsp, 8
        xor     eax, eax
        ret
