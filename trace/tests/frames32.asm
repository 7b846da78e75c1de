; enter and leave, ret N, a tail jump into another routine and a call to a
; local label: all as the calling convention allows.
%include "conlib32.inc"
section .text
global main
main:
        enter   8, 0
        mov     dword [ebp-4], 5
        push    dword [ebp-4]
        call    add_ten                 ; takes its argument from the stack and removes it
        call    print_int
        call    print_nl
        mov     ecx, 4
        call    twice_plus_one
        call    print_int
        call    .newline
        leave
        xor     eax, eax
        ret
.newline:
        call    print_nl
        ret
add_ten:
        push    ebp
        mov     ebp, esp
        mov     eax, [ebp+8]
        add     eax, 10
        pop     ebp
        ret     4
twice_plus_one:
        lea     ecx, [ecx+ecx]
        jmp     plus_one                ; a tail call: plus_one returns for both
plus_one:
        lea     eax, [ecx+1]
        ret
