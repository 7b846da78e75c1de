; maior in one routine: keeps the count, the sum and the largest in registers
; while it reads, with no array.
%include "conlib32.inc"

section .rodata
t_count: db "lidos: ", 0
t_sum:   db "soma: ", 0
t_max:   db "maior: ", 0

section .text
global main
main:
        push    ebx
        push    esi
        push    edi
        xor     esi, esi                ; count
        xor     edi, edi                ; sum
        mov     ebx, 80000000h          ; largest so far
read:
        call    read_int
        or      eax, eax
        je      report
        add     edi, eax
        add     esi, 1
        cmp     eax, ebx
        cmovg   ebx, eax
        cmp     esi, 64
        jb      read
report:
        test    esi, esi
        jnz     .some
        xor     ebx, ebx
.some:
        mov     eax, t_count
        call    print_string
        mov     eax, esi
        call    print_int
        call    print_nl
        mov     eax, t_sum
        call    print_string
        mov     eax, edi
        call    print_int
        call    print_nl
        mov     eax, t_max
        call    print_string
        mov     eax, ebx
        call    print_int
        call    print_nl
        pop     edi
        pop     esi
        pop     ebx
        xor     eax, eax
        ret
