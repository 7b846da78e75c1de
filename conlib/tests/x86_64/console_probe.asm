; Drives conlib64's console routines for the tests. Prints a fixed set of
; texts, mixing the library's output with its own printf on the same stream;
; then reads eight integers and prints each on a line; then reads characters
; and prints each one's value on a line, up to and including the -1 of the
; end of input.
%include "conlib64.inc"
default rel
extern printf

section .rodata
caller_text:    db "caller %d|", 0
percent_text:   db "100% of %lld %s|", 0

section .text
global main
main:
        push    rbx                     ; RSP is now 16n, as printf wants it
        lea     rdi, [caller_text]
        mov     esi, 1
        xor     eax, eax
        call    printf wrt ..plt
        lea     rax, [percent_text]
        call    print_string
        lea     rdi, [caller_text]
        mov     esi, 2
        xor     eax, eax
        call    printf wrt ..plt
        call    print_nl
        mov     rax, -1
        call    print_int
        call    print_nl
        mov     rax, 0x8000000000000000
        call    print_int
        call    print_nl
        mov     rax, 0x7FFFFFFFFFFFFFFF
        call    print_int
        call    print_nl
        mov     rax, 0xFFFFFFFF         ; a 32-bit all ones is a 64-bit positive number
        call    print_int
        call    print_nl
        mov     rax, 0x141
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
        cmp     rax, -1
        jne     .characters

        pop     rbx
        xor     eax, eax
        ret
