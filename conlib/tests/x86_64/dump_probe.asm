; Calls conlib64's dumps with known values, through the macros of
; conlib64.inc. Last it prints a line of facts that only the run knows (where
; the code and data were loaded, where the stack was), which the test checks
; against what the dumps showed:
;   facts REGS_PUSH REGS_RSP SHORT_PUSH WINDOW LOW_RBP STACK_RETURN MEMORY CLASSES
%include "conlib64.inc"
default rel
extern printf

section .data
window:         dq 0x1111111111111111, 0x2222222222222222, 0x3333333333333333
                dq 0x4444444444444444, 0x5555555555555555
align 16
memory:         db 0, 0, 0, 0, "Hello, world"
                db 33, 10, 0, 127, 65, 66, 255, 128, 32, 126, 31, 34, 63, 0, 0, 0
classes:        db 0, 31, 32, 34, 63, 126, 127, 128, 255, 37, 10, "aZ0", 92, 37
infinity:       dd 0x7F800000
rounding_down:  dd 0x3FA0               ; MXCSR: rounding down, the precision flag set
align 16
xmm_values:     dd 0x3F800000, 0, 0, 0                          ; 1.0f
                dd 0x55555555, 0x3FE55555, 0x89ABCDEF, 0x01234567 ; 2/3
                dd 0xC0200000, 0, 0, 0                          ; -2.5f
                dd 0, 0xFFF00000, 0, 0                          ; -infinity
                dd 0xFFC00000, 0x7FF80000, 0, 0                 ; NaNs
                dd 1, 0, 0, 0                                   ; the least denormals
                dq 6.0, 0xA5A5A5A500000006                      ; 6.0 to 15.0
                dq 7.0, 0xA5A5A5A500000007
                dq 8.0, 0xA5A5A5A500000008
                dq 9.0, 0xA5A5A5A500000009
                dq 10.0, 0xA5A5A5A50000000A
                dq 11.0, 0xA5A5A5A50000000B
                dq 12.0, 0xA5A5A5A50000000C
                dq 13.0, 0xA5A5A5A50000000D
                dq 14.0, 0xA5A5A5A50000000E
                dq 15.0, 0xA5A5A5A50000000F

section .bss
regs_rsp:       resq 1
low_rbp:        resq 1

section .rodata
facts_format:   db "facts %.16llX %.16llX %.16llX %.16llX %.16llX %.16llX %.16llX %.16llX", 10, 0

section .text
global main
main:
        push    rbp
        push    rbx
        push    r12
        push    r13
        push    r14
        push    r15
        sub     rsp, 8                  ; RSP is now 16n: printf's stack at the end
        ; 1. Known registers, every named flag set (DF too).
        mov     rax, 0x0123456789ABCDEF
        mov     rbx, 0x1111111111111111
        mov     rcx, 0x2222222222222222
        mov     rdx, 0x3333333333333333
        mov     rsi, 0x4444444444444444
        mov     rdi, 0x5555555555555555
        mov     rbp, 0x6666666666666666
        mov     r8, 0x8888888888888888
        mov     r9, 0x9999999999999999
        mov     r10, 0xAAAAAAAAAAAAAAAA
        mov     r11, 0xBBBBBBBBBBBBBBBB
        mov     r12, 0xCCCCCCCCCCCCCCCC
        mov     r13, 0xDDDDDDDDDDDDDDDD
        mov     r14, 0xEEEEEEEEEEEEEEEE
        mov     r15, 0xFEDCBA9876543210
        push    qword 0x0CD7
        popfq
        mov     [regs_rsp], rsp
regs_push:
        dump_regs 1
        ; 2. No named flag set, and a 2-byte push: RIP, the return address
        ; minus 10, then lies 3 bytes before the push.
        push    qword 0x0202
        popfq
short_push:
        push    byte -1
        call    sub_dump_regs
        ; 3. A window in the data, RBP at its middle quad word.
        lea     rbp, [window + 16]
        dump_stack 2, 2, 2
        ; 4. A window that reaches below RSP: the dump's own pushes.
        push    qword 0x0BADF00D
        mov     rbp, rsp
        mov     [low_rbp], rbp
        dump_stack -3, 0, 4
stack_return:
        add     rsp, 8
        cld
        ; 5. Two rows of memory from the 16-byte boundary below a label.
        dump_mem 3, memory + 4, 1
        ; 6. Every class of byte, at an address in a register.
        lea     rax, [classes + 8]
        dump_mem -5, rax, 0
        ; 7. 1, 0, pi and an infinity loaded: TOP 4.
        finit
        fld1
        fldz
        fldpi
        fld     dword [infinity]
        dump_math 5
        finit
        ; 8. Known XMM registers under a non-default MXCSR.
%assign n 0
%rep 16
        movdqa  xmm%[n], [xmm_values + 16 * n]
%assign n n + 1
%endrep
        ldmxcsr [rounding_down]
        dump_sse 6

        lea     rdi, [facts_format]
        lea     rsi, [regs_push]
        mov     rdx, [regs_rsp]
        lea     rcx, [short_push]
        lea     r8, [window]
        mov     r9, [low_rbp]
        sub     rsp, 8                  ; three quad words on the stack, RSP 16n at the call
        lea     rax, [classes]
        push    rax
        lea     rax, [memory]
        push    rax
        lea     rax, [stack_return]
        push    rax
        xor     eax, eax                ; no vector arguments
        call    printf wrt ..plt
        add     rsp, 32
        add     rsp, 8
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rbx
        pop     rbp
        xor     eax, eax
        ret
