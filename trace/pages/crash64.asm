; crash64: a routine without a frame pointer that stores through a null
; pointer; the page ends with the fault report at its line.
bits 64
default rel
section .data
cells:  dq 1, 2, 3
section .text
global main
main:
        push    rbx
        mov     rbx, 3
        lea     rdi, [cells]
        call    sum_cells
        xor     edi, edi                ; no pointer
        call    sum_cells
        pop     rbx
        xor     eax, eax
        ret
sum_cells:
        xor     eax, eax
        mov     rcx, 3
.add:
        add     rax, [rdi]
        add     rdi, 8
        dec     rcx
        jnz     .add
        mov     [cells], rax
        ret
