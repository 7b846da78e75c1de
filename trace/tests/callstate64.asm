; Calls into the C library with RSP off by 8, with AL = 0 for a %f, and with
; the direction flag set.
%include "conlib64.inc"
default rel
extern printf
extern puts
section .rodata
number: db "%d", 10, 0
area:   db "area = %.3f", 10, 0
done:   db "fim", 0
half:   dq 0.5
section .text
global main
main:
        lea     rdi, [number]
        mov     esi, 7
        xor     eax, eax
        call    printf wrt ..plt        ; expect: call-state
        push    rbx
        lea     rdi, [area]
        movsd   xmm0, [half]
        xor     eax, eax
        call    printf wrt ..plt        ; expect: call-state
        std
        lea     rdi, [done]
        call    puts wrt ..plt          ; expect: call-state
        cld
        pop     rbx
        xor     eax, eax
        ret
