; maior with the values on the stack, walked down by a pointer.
%include "conlib32.inc"

section .data
labels: dd l1, l2, l3
l1: db "lidos: ", 0
l2: db "soma: ", 0
l3: db "maior: ", 0

section .text
global main
main:
        enter   256, 0
        push    ebx
        lea     ebx, [ebp-256]
        mov     ecx, 0
again:  push    ecx
        call    read_int
        pop     ecx
        cmp     eax, 0
        je      gathered
        mov     [ebx+ecx*4], eax
        inc     ecx
        cmp     ecx, 64
        jne     again
gathered:
        push    ecx
        mov     eax, ecx
        mov     edx, 0
        call    show
        pop     ecx
        push    ecx
        xor     eax, eax
        jecxz   summed
sum:    add     eax, [ebx+ecx*4-4]
        loop    sum
summed: mov     edx, 1
        call    show
        pop     ecx
        xor     eax, eax
        jecxz   found
        mov     eax, [ebx]
biggest:
        cmp     eax, [ebx+ecx*4-4]
        jge     keep
        mov     eax, [ebx+ecx*4-4]
keep:   loop    biggest
found:  mov     edx, 2
        call    show
        pop     ebx
        leave
        mov     eax, 0
        ret

show:   push    eax
        mov     eax, [labels+edx*4]
        call    print_string
        pop     eax
        call    print_int
        call    print_nl
        ret
