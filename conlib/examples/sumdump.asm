; sumdump: a 32-bit program written with conlib32. It reads two integers and
; prints their sum, shows its registers, its stack frame, the memory of its
; texts and the x87 on the way, then reads a character and prints it back.
;
;   nasm -f elf32 -I build/lib/ sumdump.asm
;   gcc -m32 -no-pie sumdump.o build/lib/conlib32.o -o sumdump
%include "conlib32.inc"

section .rodata
first_prompt:   db "Entre com um inteiro: ", 0
second_prompt:  db "Entre com outro inteiro: ", 0
sum_text:       db "A soma e ", 0
char_prompt:    db "Entre com um caractere: ", 0
char_text:      db "O caractere foi ", 0

section .text
global main
main:
        push    ebp
        mov     ebp, esp
        sub     esp, 8                  ; two local cells: [ebp-4] and [ebp-8]
        push    ebx

        mov     eax, first_prompt
        call    print_string
        call    read_int
        mov     [ebp-4], eax
        mov     eax, second_prompt
        call    print_string
        call    read_int
        mov     [ebp-8], eax
        add     eax, [ebp-4]            ; EAX = the sum; the flags tell about it
        mov     ebx, eax
        mov     eax, sum_text
        call    print_string
        mov     eax, ebx
        call    print_int
        call    print_nl

        dump_regs 1                     ; EAX and EBX hold the sum; the flags are the add's
        dump_stack 2, 1, 3              ; from the return address down to the saved EBX
        dump_mem 3, sum_text, 1         ; the rows that hold "A soma e "

        fild    dword [ebp-4]           ; the two integers on the x87 stack,
        fild    dword [ebp-8]
        fdiv    st0, st1                ; and the second divided by the first
        dump_math 4
        fcompp                          ; (pops both)

        mov     eax, char_prompt
        call    print_string
.skip:                                  ; past the line end after the number, and blanks
        call    read_char
        cmp     eax, -1
        je      .done
        cmp     eax, ' '
        jbe     .skip
        mov     ebx, eax
        mov     eax, char_text
        call    print_string
        mov     eax, ebx
        call    print_char
        call    print_nl
.done:
        pop     ebx
        leave
        xor     eax, eax
        ret
