; int 0x80 in a 64-bit program, with its buffer on the stack (above 4 GiB).
; (A kernel without 32-bit support refuses the instruction itself.)
%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        sub     rsp, 16
        mov     dword [rsp], `oi\n`
        mov     eax, 4
        mov     ebx, 1
        mov     rcx, rsp
        mov     edx, 3
        int     0x80                    ; expect: system-call
        add     rsp, 16
        pop     rbx
        xor     eax, eax
        ret
