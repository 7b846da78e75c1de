; sum64: reads two numbers, adds each into a data cell through a routine with a frame pointer, prints the sum
bits 64
default rel
extern printf, scanf
section .data
total:  dq 0
count:  dd 0
section .rodata
fmt_in: db "%ld", 0
fmt_out: db "sum %ld", 10, 0
section .bss
number: resq 1
section .text
global main
main:
        push    rbp
        mov     rbp, rsp
        push    rbx
        sub     rsp, 8
        mov     ebx, 2
.next:
        lea     rdi, [fmt_in]
        lea     rsi, [number]
        xor     eax, eax
        call    scanf wrt ..plt
        mov     rax, [number]
        call    add_it
        dec     ebx
        jnz     .next
        lea     rdi, [fmt_out]
        mov     rsi, [total]
        xor     eax, eax
        call    printf wrt ..plt
        add     rsp, 8
        pop     rbx
        pop     rbp
        xor     eax, eax
        ret
add_it:
        push    rbp
        mov     rbp, rsp
        add     [total], rax
        inc     dword [count]
        pop     rbp
        ret
