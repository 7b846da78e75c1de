; ECX kept as a counter across a call of printf.
%include "conlib64.inc"
default rel
extern printf
section .rodata
format: db "linha %d", 10, 0
section .text
global main
main:
        push    rbx
        mov     ebx, 3
        mov     ecx, 5
.again: lea     rdi, [format]
        mov     esi, ecx
        xor     eax, eax
        call    printf wrt ..plt
        dec     ecx                     ; expect: changed-by-call
        dec     ebx
        jnz     .again
        pop     rbx
        xor     eax, eax
        ret
