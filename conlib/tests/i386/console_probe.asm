; Drives the console routines for the tests. Prints a fixed set of texts,
; mixing the library's output with its own printf on the same stream; then
; reads eight integers and prints each on a line; then reads characters and
; prints each one's value on a line, up to and including the -1 of the end of
; input.
%include "conlib32.inc"
extern printf

section .rodata
caller_text:    db "caller %d|", 0
percent_text:   db "100% of %d %s|", 0

section .text
global main
main:
        push    ebx
        push    dword 1
        push    caller_text
        call    printf
        add     esp, 8
        mov     eax, percent_text
        call    print_string
        push    dword 2
        push    caller_text
        call    printf
        add     esp, 8
        call    print_nl
        mov     eax, -1
        call    print_int
        call    print_nl
        mov     eax, 0x80000000
        call    print_int
        call    print_nl
        mov     eax, 0
        call    print_int
        call    print_nl
        mov     eax, 0x141
        call    print_char
        call    print_nl

        mov     ebx, 8
.integers:
        call    read_int
        call    print_int
        call    print_nl
        dec     ebx
        jnz     .integers
.characters:
        call    read_char
        call    print_int
        call    print_nl
        cmp     eax, -1
        jne     .characters

        pop     ebx
        xor     eax, eax
        ret
