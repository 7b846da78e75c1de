; square uses EBX without saving it; main keeps its sum in EBX.
%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        xor     ebx, ebx
        mov     eax, 1
        call    square
        add     ebx, eax
        mov     eax, 2
        call    square
        add     ebx, eax
        mov     eax, ebx
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
square:
        mov     ebx, eax
        imul    eax, ebx
        ret                             ; expect: saved-register
