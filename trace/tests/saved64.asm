; square uses RBX without saving it; main keeps its sum in RBX.
%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        xor     ebx, ebx
        mov     eax, 1
        call    square
        add     rbx, rax
        mov     eax, 2
        call    square
        add     rbx, rax
        mov     rax, rbx
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
square:
        mov     rbx, rax
        imul    rax, rbx
        ret                             ; expect: saved-register
