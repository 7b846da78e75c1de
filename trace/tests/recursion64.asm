; Factorials by recursion, with a frame pointer and without.
%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        mov     edi, 10
        call    factorial_framed
        call    print_int
        call    print_nl
        mov     edi, 12
        call    factorial_bare
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
factorial_framed:                       ; RAX = RDI!, with RBP as the frame pointer
        push    rbp
        mov     rbp, rsp
        push    rbx
        sub     rsp, 8
        mov     rbx, rdi
        mov     eax, 1
        cmp     rdi, 1
        jle     .done
        lea     rdi, [rbx-1]
        call    factorial_framed
        imul    rax, rbx
.done:  add     rsp, 8
        pop     rbx
        pop     rbp
        ret
factorial_bare:                         ; RAX = RDI!, the stack pointer alone
        mov     eax, 1
        cmp     rdi, 1
        jle     .done
        push    rdi
        dec     rdi
        call    factorial_bare
        pop     rdi
        imul    rax, rdi
.done:  ret
