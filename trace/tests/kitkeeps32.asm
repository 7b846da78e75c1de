; The kit's routines keep every register: ECX counts across print_int.
%include "conlib32.inc"
section .text
global main
main:
        mov     ecx, 3
.again: mov     eax, ecx
        call    print_int
        call    print_nl
        dec     ecx
        jnz     .again
        xor     eax, eax
        ret
