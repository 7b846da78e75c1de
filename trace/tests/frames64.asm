; enter and leave, ret N, a tail jump into another routine and a call to a
; local label: all as the calling convention allows.
%include "conlib64.inc"
section .text
global main
main:
        enter   16, 0
        mov     qword [rbp-8], 5
        push    qword [rbp-8]
        call    add_ten                 ; takes its argument from the stack and removes it
        call    print_int
        call    print_nl
        mov     rdi, 4
        call    twice_plus_one
        call    print_int
        call    .newline
        leave
        xor     eax, eax
        ret
.newline:
        call    print_nl
        ret
add_ten:
        push    rbp
        mov     rbp, rsp
        mov     rax, [rbp+16]
        add     rax, 10
        pop     rbp
        ret     8
twice_plus_one:
        lea     rdi, [rdi+rdi]
        jmp     plus_one                ; a tail call: plus_one returns for both
plus_one:
        lea     rax, [rdi+1]
        ret
