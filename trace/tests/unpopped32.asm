; twice pushes EBX and never pops it: its ret takes EBX for the return address.
%include "conlib32.inc"
section .text
global main
main:
        mov     eax, 21
        call    twice
        call    print_int
        xor     eax, eax
        ret
twice:
        push    ebx
        add     eax, eax
        ret                             ; expect: stack-balance
