; The kit's routines keep every register: RCX counts across print_int.
%include "conlib64.inc"
section .text
global main
main:
        sub     rsp, 8
        mov     ecx, 3
.again: mov     rax, rcx
        call    print_int
        call    print_nl
        dec     rcx
        jnz     .again
        add     rsp, 8
        xor     eax, eax
        ret
