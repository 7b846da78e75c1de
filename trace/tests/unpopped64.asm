; twice pushes RBX and never pops it: its ret takes RBX for the return address.
%include "conlib64.inc"
section .text
global main
main:
        sub     rsp, 8
        mov     eax, 21
        call    twice
        call    print_int
        add     rsp, 8
        xor     eax, eax
        ret
twice:
        push    rbx
        add     rax, rax
        ret                             ; expect: stack-balance
