; soma with the frame built by hand and the sum taken through EBX.
%include "conlib32.inc"

section .data
msg     db      'A soma e ', 0

section .text
        global  main
main:   push    ebp
        mov     ebp, esp
        push    dword 0
        push    dword 0
        call    read_int
        mov     dword [ebp-4], eax
        call    read_int
        mov     dword [ebp-8], eax
        dump_stack 1, 0, 2
        mov     eax, msg
        call    print_string
        mov     ebx, dword [ebp-8]
        mov     eax, dword [ebp-4]
        add     eax, ebx
        call    print_int
        call    print_nl
        mov     esp, ebp
        pop     ebp
        mov     eax, 0
        ret
