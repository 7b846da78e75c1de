; ECX kept as a counter across a call of printf.
%include "conlib32.inc"
extern printf
section .rodata
format: db "linha %d", 10, 0
section .text
global main
main:
        push    ebx
        mov     ebx, 3
        mov     ecx, 5
.again: push    ecx
        push    format
        call    printf
        add     esp, 8
        dec     ecx                     ; expect: changed-by-call
        dec     ebx
        jnz     .again
        pop     ebx
        xor     eax, eax
        ret
