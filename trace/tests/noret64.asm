; main has no ret, and a helper follows it; first runs on into second.
%include "conlib64.inc"
section .text
global main
main:
        sub     rsp, 8
        call    first
        call    seven
        call    print_int
        call    print_nl
        add     rsp, 8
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
