; count forgets leave: its ret takes the saved EBP for the return address.
%include "conlib32.inc"
section .text
global main
main:
        push    ebp
        mov     ebp, esp
        call    count
        call    print_int
        leave
        ret
count:
        push    ebp
        mov     ebp, esp
        sub     esp, 8
        mov     dword [ebp-4], 3
        mov     eax, [ebp-4]
        ret                             ; expect: stack-balance
