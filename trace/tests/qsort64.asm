; qsort calls back compare, a routine of ours, which keeps RBX as it must.
%include "conlib64.inc"
default rel
extern qsort
section .data
numbers: dq 5, -3, 9, 0, 2
section .text
global main
main:
        push    rbx
        lea     rdi, [numbers]
        mov     esi, 5
        mov     edx, 8
        lea     rcx, [compare]
        call    qsort wrt ..plt
        xor     ebx, ebx
.print: lea     rcx, [numbers]
        mov     rax, [rcx+rbx*8]
        call    print_int
        call    print_nl
        inc     ebx
        cmp     ebx, 5
        jl      .print
        pop     rbx
        xor     eax, eax
        ret
compare:                                ; -1, 0 or 1 as [RDI] is below, at or above [RSI]
        push    rbx
        mov     rbx, [rdi]
        xor     eax, eax
        cmp     rbx, [rsi]
        setg    al
        setl    cl
        movzx   ecx, cl
        sub     eax, ecx
        pop     rbx
        ret
