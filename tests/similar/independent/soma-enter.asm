; soma: enter makes the frame; the sum is printed from ECX after the text.
%include "conlib32.inc"
section .rodata
resultado: db "A soma e ", 0
section .text
global main
main:
    enter 8, 0
    call read_int
    mov [ebp-4], eax
    call read_int
    mov [ebp-8], eax
    dump_stack 1, 0, 2
    mov ecx, [ebp-8]
    add ecx, [ebp-4]
    push ecx
    mov eax, resultado
    call print_string
    pop eax
    call print_int
    call print_nl
    leave
    sub eax, eax
    ret
