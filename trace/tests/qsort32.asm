; qsort calls back compare, a routine of ours, which keeps EBX as it must.
%include "conlib32.inc"
extern qsort
section .data
numbers: dd 5, -3, 9, 0, 2
section .text
global main
main:
        push    ebx
        push    compare
        push    4
        push    5
        push    numbers
        call    qsort
        add     esp, 16
        xor     ebx, ebx
.print: mov     eax, [numbers+ebx*4]
        call    print_int
        call    print_nl
        inc     ebx
        cmp     ebx, 5
        jl      .print
        pop     ebx
        xor     eax, eax
        ret
compare:                                ; -1, 0 or 1 as [first] is below, at or above [second]
        push    ebx
        mov     ecx, [esp+8]
        mov     edx, [esp+12]
        mov     ebx, [ecx]
        xor     eax, eax
        cmp     ebx, [edx]
        setg    al
        setl    cl
        movzx   ecx, cl
        sub     eax, ecx
        pop     ebx
        ret
