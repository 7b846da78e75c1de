; conlib64's dumps of memory around a page that cannot be read, and of
; stacks whose RBP points where nothing can be read; then the program goes
; on. The pages lie at a fixed address, so that every line of the dumps is
; known:
;   30000000  readable, its last row "row before hole!"
;   30001000  unreadable (PROT_NONE)
;   30002000  readable, its first row "row after hole.."; from here on up
;             to 30012000 the stack on which the dumps run
; Prints a line before the dumps, which must not be lost, and one after.
%include "conlib64.inc"
default rel
extern printf, mmap, mprotect

; Numbers the preprocessor knows, so that the dump macros push them as
; numbers rather than as addresses of labels.
%assign PAGES 0x30000000
%assign HOLE PAGES + 0x1000
%assign AFTER_HOLE PAGES + 0x2000
%assign STACK_TOP PAGES + 0x12000
PROT_NONE       equ 0
PROT_RW         equ 3
MAP_PRIVATE_ANONYMOUS_FIXED_NOREPLACE equ 0x100022

section .rodata
before_text:    db "before the dumps", 10, 0
after_text:     db "after the dumps", 10, 0
failed_text:    db "cannot map the pages", 10, 0
row_before:     db "row before hole!"
row_after:      db "row after hole.."

section .bss
saved_rsp:      resq 1

section .text
global main
main:
        push    rbp                     ; RSP is now 16n, as the C library wants it
        lea     rdi, [before_text]
        xor     eax, eax
        call    printf wrt ..plt

        mov     edi, PAGES
        mov     esi, STACK_TOP - PAGES
        mov     edx, PROT_RW
        mov     ecx, MAP_PRIVATE_ANONYMOUS_FIXED_NOREPLACE
        mov     r8, -1
        xor     r9d, r9d
        call    mmap wrt ..plt
        cmp     rax, PAGES
        jne     .failed
        mov     edi, HOLE
        mov     esi, 0x1000
        mov     edx, PROT_NONE
        call    mprotect wrt ..plt
        test    eax, eax
        jnz     .failed
        movdqu  xmm0, [row_before]
        mov     eax, HOLE - 16
        movdqu  [rax], xmm0
        movdqu  xmm0, [row_after]
        mov     eax, AFTER_HOLE
        movdqu  [rax], xmm0

        mov     [saved_rsp], rsp
        mov     rsp, STACK_TOP
        dump_mem 1, HOLE - 16, 1        ; a readable row, then the hole
        dump_mem 2, HOLE + 8, 0         ; starts in the hole
        dump_mem 3, HOLE + 0xFF0, 1     ; the hole's last row, then readable
        xor     ebp, ebp
        dump_stack 4, 1, 1              ; RBP = 0, as in a main that never set it
        mov     ebp, HOLE - 8
        dump_stack 5, 2, 1              ; RBP just below the hole
        mov     ebp, HOLE - 4
        dump_stack 6, 1, 1              ; a quad word across the hole's edge
        mov     rsp, [saved_rsp]

        lea     rdi, [after_text]
        xor     eax, eax
        call    printf wrt ..plt
        xor     eax, eax
        jmp     .done
.failed:
        lea     rdi, [failed_text]
        xor     eax, eax
        call    printf wrt ..plt
        mov     eax, 1
.done:
        pop     rbp
        ret
