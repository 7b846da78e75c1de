; sumdump64: a 64-bit program written with conlib64, the twin of sumdump. It
; reads two integers and prints their sum, shows its registers, its stack
; frame, the memory of its texts, the x87 and the SSE registers on the way,
; then reads a character and prints it back.
;
;   nasm -f elf64 -I build/lib/ sumdump64.asm
;   gcc sumdump64.o build/lib/conlib64.o -o sumdump64
%include "conlib64.inc"
default rel                             ; [label] is relative to RIP, as a PIE needs

section .rodata
first_prompt:   db "Entre com um inteiro: ", 0
second_prompt:  db "Entre com outro inteiro: ", 0
sum_text:       db "A soma e ", 0
char_prompt:    db "Entre com um caractere: ", 0
char_text:      db "O caractere foi ", 0

section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        sub     rsp, 16                 ; two local cells: [rbp-8] and [rbp-16]
        push    rbx

        lea     rax, [first_prompt]
        call    print_string
        call    read_int
        mov     [rbp-8], rax
        lea     rax, [second_prompt]
        call    print_string
        call    read_int
        mov     [rbp-16], rax
        add     rax, [rbp-8]            ; RAX = the sum; the flags tell about it
        mov     rbx, rax
        lea     rax, [sum_text]
        call    print_string
        mov     rax, rbx
        call    print_int
        call    print_nl

        dump_regs 1                     ; RAX and RBX hold the sum; the flags are the add's
        dump_stack 2, 1, 3              ; from the return address down to the saved RBX
        dump_mem 3, sum_text, 1         ; the rows that hold "A soma e "

        fild    qword [rbp-8]           ; the two integers on the x87 stack,
        fild    qword [rbp-16]
        fdiv    st0, st1                ; and the second divided by the first
        dump_math 4
        fcompp                          ; (pops both)

        cvtsi2sd xmm0, qword [rbp-8]    ; the two integers as doubles,
        cvtsi2sd xmm1, qword [rbp-16]
        addsd   xmm0, xmm1              ; and their sum in XMM0
        dump_sse 5

        lea     rax, [char_prompt]
        call    print_string
.skip:                                  ; past the line end after the number, and blanks
        call    read_char
        cmp     rax, -1
        je      .done
        cmp     rax, ' '
        jbe     .skip
        mov     rbx, rax
        lea     rax, [char_text]
        call    print_string
        mov     rax, rbx
        call    print_char
        call    print_nl
.done:
        pop     rbx
        leave
        xor     eax, eax
        ret
