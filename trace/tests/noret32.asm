; main has no ret, and a helper follows it; first runs on into second.
%include "conlib32.inc"
section .text
global main
main:
        call    first
        call    seven
        call    print_int
        call    print_nl
        xor     eax, eax                ; expect: runs-on
seven:
        mov     eax, 7
        ret
first:
        mov     eax, 1                  ; expect: runs-on
second:
        add     eax, 1
        ret
        call    second
