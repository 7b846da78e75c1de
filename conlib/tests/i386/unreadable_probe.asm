; Dumps memory around a page that cannot be read, and stacks whose EBP
; points where nothing can be read, then goes on. The pages lie at a fixed
; address, so that every line of the dumps is known:
;   30000000  readable, its last row "row before hole!"
;   30001000  unreadable (PROT_NONE)
;   30002000  readable, its first row "row after hole.."; from here on up
;             to 30012000 the stack on which the dumps run
; Prints a line before the dumps, which must not be lost, and one after.
%include "conlib32.inc"
extern printf, mmap, mprotect

PAGES           equ 0x30000000
HOLE            equ PAGES + 0x1000
AFTER_HOLE      equ PAGES + 0x2000
STACK_TOP       equ PAGES + 0x12000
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
saved_esp:      resd 1

section .text
global main
main:
        push    ebp
        push    esi
        push    edi
        push    before_text
        call    printf
        add     esp, 4

        push    dword 0
        push    dword -1
        push    dword MAP_PRIVATE_ANONYMOUS_FIXED_NOREPLACE
        push    dword PROT_RW
        push    dword STACK_TOP - PAGES
        push    dword PAGES
        call    mmap
        add     esp, 24
        cmp     eax, PAGES
        jne     .failed
        push    dword PROT_NONE
        push    dword 0x1000
        push    dword HOLE
        call    mprotect
        add     esp, 12
        test    eax, eax
        jnz     .failed
        mov     esi, row_before
        mov     edi, HOLE - 16
        mov     ecx, 16
        rep movsb
        mov     esi, row_after
        mov     edi, AFTER_HOLE
        mov     ecx, 16
        rep movsb

        mov     [saved_esp], esp
        mov     esp, STACK_TOP
        dump_mem 1, HOLE - 16, 1        ; a readable row, then the hole
        dump_mem 2, HOLE + 8, 0         ; starts in the hole
        dump_mem 3, HOLE + 0xFF0, 1     ; the hole's last row, then readable
        xor     ebp, ebp
        dump_stack 4, 1, 1              ; EBP = 0, as in a main that never set it
        mov     ebp, HOLE - 4
        dump_stack 5, 2, 1              ; EBP just below the hole
        mov     ebp, HOLE - 2
        dump_stack 6, 1, 1              ; a word across the hole's edge
        mov     esp, [saved_esp]

        push    after_text
        call    printf
        add     esp, 4
        xor     eax, eax
        jmp     .done
.failed:
        push    failed_text
        call    printf
        add     esp, 4
        mov     eax, 1
.done:
        pop     edi
        pop     esi
        pop     ebp
        ret
