; count forgets leave: its ret takes the saved RBP for the return address.
%include "conlib64.inc"
section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        call    count
        call    print_int
        leave
        ret
count:
        push    rbp
        mov     rbp, rsp
        sub     rsp, 16
        mov     qword [rbp-8], 3
        mov     rax, [rbp-8]
        ret                             ; expect: stack-balance
