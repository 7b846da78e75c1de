; Leaves an unmasked x87 exception pending (a division by zero with the
; zero-divide exception unmasked) and dumps the coprocessor. The dump must
; show the pending state and return, and the status word must be the same
; after the dump as before it. Then it prints
;   status BEFORE AFTER
; and clears the exception, so that the program ends normally.
%include "conlib32.inc"
extern printf

section .data
zero_divide_unmasked:   dw 0x037B

section .bss
status_before:  resw 1
status_after:   resw 1

section .rodata
status_format:  db "status %.4X %.4X", 10, 0

section .text
global main
main:
        fninit
        fldcw   [zero_divide_unmasked]
        fld1
        fldz
        fdivp   st1, st0                ; the exception is now pending
        fnstsw  [status_before]
        dump_math 7
        fnstsw  [status_after]
        fnclex
        fninit
        movzx   eax, word [status_after]
        push    eax
        movzx   eax, word [status_before]
        push    eax
        push    status_format
        call    printf
        add     esp, 12
        xor     eax, eax
        ret
