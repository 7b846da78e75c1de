; Calls the dumps with known values, through the macros of conlib32.inc.
; Last it prints a line of facts that only the run knows (where the code and
; data were loaded, where the stack was), which the test checks against what
; the dumps showed:
;   facts REGS_PUSH REGS_ESP SHORT_PUSH WINDOW LOW_EBP STACK_RETURN MEMORY
%include "conlib32.inc"
extern printf

section .data
window:         dd 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555
align 16
memory:         db 0, 0, 0, 0, "Hello, world"
                db 33, 10, 0, 127, 65, 66, 255, 128, 32, 126, 31, 34, 63, 0, 0, 0
infinity:       dd 0x7F800000
three:          dd 3.0
toward_zero:    dw 0x0F7F

section .bss
regs_esp:       resd 1
low_ebp:        resd 1

section .rodata
facts_format:   db "facts %.8X %.8X %.8X %.8X %.8X %.8X %.8X", 10, 0

section .text
global main
main:
        push    ebp
        push    ebx
        push    esi
        push    edi
        ; 1. Known registers, every named flag set (DF too).
        mov     eax, 0x01234567
        mov     ebx, 0x89ABCDEF
        mov     ecx, 0xFEDCBA98
        mov     edx, 0x76543210
        mov     esi, 0x0BADF00D
        mov     edi, 0xDEADBEEF
        mov     ebp, 0x13579BDF
        push    dword 0x0CD7
        popfd
        mov     [regs_esp], esp
regs_push:
        dump_regs 1
        ; 2. No named flag set, and a 2-byte push: EIP, the return address
        ; minus 10, then lies 3 bytes before the push.
        push    dword 0x0002
        popfd
short_push:
        push    byte -1
        call    sub_dump_regs
        ; 3. A window in the data, EBP at its middle word.
        mov     ebp, window + 8
        dump_stack 2, 2, 2
        ; 4. A window that reaches below ESP: the dump's own pushes.
        push    dword 0xCAFEF00D
        mov     ebp, esp
        mov     [low_ebp], ebp
        dump_stack -3, 0, 4
stack_return:
        add     esp, 4
        cld
        ; 5. Two rows of memory from the 16-byte boundary below the address.
        dump_mem 3, memory + 4, 1
        ; 6. 1, 0, pi and an infinity loaded: TOP 4.
        finit
        fld1
        fldz
        fldpi
        fld     dword [infinity]
        dump_math 5
        ; 7. Under rounding toward zero: one third, a negative zero, then pi.
        finit
        fldcw   [toward_zero]
        fld1
        fld     dword [three]
        fdivp   st1, st0
        fldz
        fchs
        fldpi
        dump_math 6
        finit

        push    memory
        push    stack_return
        push    dword [low_ebp]
        push    window
        push    short_push
        push    dword [regs_esp]
        push    regs_push
        push    facts_format
        call    printf
        add     esp, 32
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        xor     eax, eax
        ret
