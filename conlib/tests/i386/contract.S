// The calling contract, checked from a hand-written i386 caller: each routine
// is called with distinct values in EAX to EBP and XMM0 to XMM7, a
// non-default MXCSR, ESP at each of the sixteen alignments modulo 16, three
// flags words (none set; CF ZF SF OF; the same and DF), and eight x87
// registers loaded under a non-default control word. After each call every
// register (EAX excepted for the two readers), ESP, the flags word, the
// FSAVE image and the SSE part of the FXSAVE image must be as before.
//
// The program is linked with --wrap for the four C library functions that
// the library calls, so that each of them first overwrites XMM0 to XMM7 and
// MXCSR, as another C library might: the state comes back because the
// library saves it, not because this C library happens to leave it alone.
//
// Prints one line per difference and exits with status 1 if there was any.
//
// Position-independent, so that it links as a PIE as well as without.

#include "tests/x87_pointers.h"

#define FRAME 256           // a case's record, just above ESP at the call:
#define BEFORE 0            //   the registers and flags as loaded (PUSHAD, PUSHFD)
#define HARNESS_EBP 36      //   the case function's own EBP
#define X87_BEFORE 40       //   FSAVE image before the call
#define X87_AFTER 148       //   FSAVE image after it

.macro load_got
    call 0f
0:  popl %ebx
    addl $_GLOBAL_OFFSET_TABLE_+(.-0b), %ebx
.endm

// The harness's functions keep EBX, ESI, EDI and EBP for their callers, as C
// functions do, and address their data through the GOT in EBX.
.macro function_entry
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    load_got
.endm

.macro function_exit
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
.endm

    .section .rodata
flag_words:
    .long 0x0002, 0x08C3, 0x0CC3
reg_names:
    .ascii "EDI  ESI  EBP  ESP  EBX  EDX  ECX  EAX  FLAGS"
mismatch_format:
    .asciz "\ncontract: %s (ESP %% 16 = %d, flags %.4X): %.5s was %.8X, is %.8X\n"
x87_format:
    .asciz "\ncontract: %s (ESP %% 16 = %d, flags %.4X): FSAVE image bytes %d to %d were %.8X, are %.8X\n"
sse_format:
    .asciz "\ncontract: %s (ESP %% 16 = %d, flags %.4X): FXSAVE image bytes %d to %d were %.8X, are %.8X\n"
kept_text:
    .asciz "\ncontract: every routine kept the registers, flags, ESP, x87 and SSE state\n"
text:
    .asciz "text"
input:
    .ascii "1 2 3 4 5 6 7 8 9 10 11 12 x"
input_end:
x87_compared:               // the bits of each double word of an FSAVE image that must match
    .long -1, -1, -1        // control, status and tag words
    .long FSAVE32_POINTER_BITS
    .rept 20                // the eight registers
    .long -1
    .endr
fx_compared:                // the bits of each double word of an FXSAVE image that must match
    .long 0, 0, 0, 0, 0, 0  // (the x87 part is compared in the FSAVE image)
    .long -1                // MXCSR
    .rept 33
    .long 0
    .endr
    .rept 32                // XMM0 to XMM7
    .long -1
    .endr
    .rept 56
    .long 0
    .endr
control_word:
    .word 0x0F7F            // all exceptions masked, rounding toward zero
caller_mxcsr:
    .long 0x3FA0            // all exceptions masked, rounding down, the precision flag set
    .p2align 4
xmm_values:                 // XMM0 to XMM7, each double word distinct
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    .long 0x10203040 + \n, 0x50607080 + \n, 0x90A0B0C0 + \n, 0xD0E0F000 + \n
    .endr

    .data
window:                     // what sub_dump_stack shows: EBP points into it
    .long 0xA0, 0xA1, 0xA2
window_ebp:
    .long 0xA3, 0xA4, 0xA5, 0xA6

    .bss
    .p2align 4
fx_before:                  // FXSAVE images before and after a call
    .skip 512
fx_after:
    .skip 512
failures:
    .long 0
pipe_ends:
    .long 0, 0

    .text

// case_ROUTINE(bytes below a 16-byte boundary, flags word): one call of the
// routine after pushing its arguments (as operands of PUSH: $2, %ebp), then
// check_case on its records. The kind tells check_case what may change.
#define KEEPS_ALL 0
#define RETURNS_EAX 1
#define keeps_all KEEPS_ALL          // the kinds of routines.def
#define returns_ax RETURNS_EAX
#define prints_floats KEEPS_ALL
.macro contract_case routine, kind, arguments:vararg
case_\routine:
    function_entry
    movl 12(%ebp), %edx
    leal window_ebp@GOTOFF(%ebx), %esi
    leal text@GOTOFF(%ebx), %edi
    andl $-16, %esp
    subl $FRAME, %esp
    subl 8(%ebp), %esp
    movl %ebp, HARNESS_EBP(%esp)
    fsave X87_BEFORE(%esp)
    frstor X87_BEFORE(%esp)
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    movdqa xmm_values+16*\n@GOTOFF(%ebx), %xmm\n
    .endr
    ldmxcsr caller_mxcsr@GOTOFF(%ebx)
    fxsave fx_before@GOTOFF(%ebx)
    subl $36, %esp                  // the values to load, as POPAD and POPFD take them
    movl $0x66666666, 0(%esp)       // EDI
    movl $0x55555555, 4(%esp)       // ESI
    movl %esi, 8(%esp)              // EBP: the window
    movl $0x22222222, 16(%esp)      // EBX
    movl $0x44444444, 20(%esp)      // EDX
    movl $0x33333333, 24(%esp)      // ECX
    movl %edi, 28(%esp)             // EAX: the text (print_string's argument)
    movl %edx, 32(%esp)             // flags
    popal
    popfl
    pushfl                          // record what the processor now holds
    pushal
    cld
    movl %esp, %esi
    leal 36+BEFORE(%esp), %edi
    movl $9, %ecx
    rep movsl
    popal
    popfl
  .irp argument, \arguments
    .ifnb \argument
    pushl \argument
    .endif
  .endr
    call \routine
    pushfl
    pushal
    cld
    fsave 36+X87_AFTER(%esp)
    frstor 36+X87_AFTER(%esp)
    movl 36+HARNESS_EBP(%esp), %ebp
    movl %esp, %eax
    load_got
    fxsave fx_after@GOTOFF(%ebx)
    leal name_\routine@GOTOFF(%ebx), %ecx
    pushl %eax
    pushl $\kind
    pushl %ecx
    call check_case
    function_exit
    .section .rodata
name_\routine:
    .asciz "\routine"
    .text
.endm

// Counts a failure and prints a line about it with `format`, which starts
// with the case: the routine's name, ESP modulo 16 before the call's pushes,
// and the flags word. The format's further arguments, `pushed` bytes of
// them, are already on the stack.
.macro report format, pushed
    pushl 36+BEFORE+32(%esi)
    leal 36(%esi), %eax
    andl $15, %eax
    pushl %eax
    pushl 8(%ebp)
    leal \format@GOTOFF(%ebx), %eax
    pushl %eax
    call printf@PLT
    addl $16+\pushed, %esp
    incl failures@GOTOFF(%ebx)
.endm

// Compares `dwords` double words of two images, at `before` and `after`
// from `base`, in the bits that the mask table at ECX selects, and reports
// the first double word that differs with `format`.
.macro compare_images before, after, base, dwords, format
    xorl %edi, %edi
7:  movl \before(\base,%edi,4), %eax
    xorl \after(\base,%edi,4), %eax
    andl (%ecx,%edi,4), %eax
    jnz 8f
    incl %edi
    cmpl $\dwords, %edi
    jb 7b
    jmp 9f
8:  pushl \after(\base,%edi,4)
    pushl \before(\base,%edi,4)
    leal 3(,%edi,4), %eax
    pushl %eax
    subl $3, %eax
    pushl %eax
    report \format, 16
9:
.endm

// check_case(name, kind, after): compares the record pushed after the call
// (PUSHAD and PUSHFD at `after`) with the one before it, the FSAVE images
// and the FXSAVE images.
check_case:
    function_entry
    movl 16(%ebp), %esi
    xorl %edi, %edi
1:  cmpl $7, %edi                   // EAX: a reader's result
    jne 2f
    testl $RETURNS_EAX, 12(%ebp)
    jnz 3f
2:  movl (%esi,%edi,4), %eax
    movl 36+BEFORE(%esi,%edi,4), %edx
    cmpl %eax, %edx
    je 3f
    pushl %eax
    pushl %edx
    leal (%edi,%edi,4), %eax
    leal reg_names@GOTOFF(%ebx,%eax), %eax
    pushl %eax
    report mismatch_format, 12
3:  incl %edi
    cmpl $9, %edi
    jb 1b
    leal x87_compared@GOTOFF(%ebx), %ecx
    compare_images 36+X87_BEFORE, 36+X87_AFTER, %esi, 27, x87_format
    leal fx_compared@GOTOFF(%ebx), %ecx
    compare_images fx_before@GOTOFF, fx_after@GOTOFF, %ebx, 128, sse_format
    function_exit

// A case for each routine of conlib32 in routines.def. A dump is called with
// the arguments named here, as operands of PUSH in the order of the pushes.
#define ARGUMENTS_sub_dump_regs $7
#define ARGUMENTS_sub_dump_stack $2, $1, $9         // above 2, below 1, dump 9
#define ARGUMENTS_sub_dump_mem $4, %ebp, $0         // dump 4, the window's row
#define ARGUMENTS_sub_dump_math $5
#define CASE_WITH_0(name, kind) contract_case name, kind
#define CASE_WITH_1(name, kind) contract_case name, kind, ARGUMENTS_##name
#define CASE_WITH_3(name, kind) contract_case name, kind, ARGUMENTS_##name
#define ROUTINE(name, stack_arguments, kind, libraries) CASE_IN_##libraries(name, stack_arguments, kind)
#define CASE_IN_both(name, stack_arguments, kind) CASE_WITH_##stack_arguments(name, kind)
#define CASE_IN_conlib64(name, stack_arguments, kind)
#include "routines.def"
#undef ROUTINE

// The four C library functions, as the library reaches them through --wrap:
// each overwrites XMM0 to XMM7 and MXCSR first. EBX, which a PLT entry of a
// PIE reads, is kept.
clobber_sse:
    .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    pcmpeqd %xmm\n, %xmm\n
    .endr
    subl $4, %esp
    movl $0x7FBF, (%esp)            // rounding toward zero, every exception flag set
    ldmxcsr (%esp)
    addl $4, %esp
    ret

.macro clobbering function
    .globl __wrap_\function
    .type __wrap_\function, @function
__wrap_\function:
    call clobber_sse
    jmp __real_\function@PLT
.endm
    clobbering printf
    clobbering scanf
    clobbering getchar
    clobbering putchar

    .globl main
    .type main, @function
main:
    function_entry
    // Standard input: a pipe that holds `input`, then end of input.
    leal pipe_ends@GOTOFF(%ebx), %eax
    pushl %eax
    call pipe@PLT
    pushl $(input_end - input)
    leal input@GOTOFF(%ebx), %eax
    pushl %eax
    pushl pipe_ends+4@GOTOFF(%ebx)
    call write@PLT
    pushl pipe_ends+4@GOTOFF(%ebx)
    call close@PLT
    pushl $0
    pushl pipe_ends@GOTOFF(%ebx)
    call dup2@PLT
    leal -12(%ebp), %esp
    // Eight x87 registers in use, under a non-default control word.
    fninit
    fldcw control_word@GOTOFF(%ebx)
    fld1
    fldpi
    fldl2t
    fldl2e
    fldlg2
    fldln2
    fldz
    fld1
    xorl %esi, %esi                 // bytes below a 16-byte boundary, 0 to 15
1:  xorl %edi, %edi                 // which flags word
2:  pushl flag_words@GOTOFF(%ebx,%edi,4)
    pushl %esi
#define ROUTINE(name, stack_arguments, kind, libraries) CALL_IN_##libraries(name)
#define CALL_IN_both(name) call case_##name
#define CALL_IN_conlib64(name)
#include "routines.def"
    addl $8, %esp
    incl %edi
    cmpl $3, %edi
    jb 2b
    incl %esi
    cmpl $16, %esi
    jb 1b
    movl $1, %eax
    cmpl $0, failures@GOTOFF(%ebx)
    jne 3f
    leal kept_text@GOTOFF(%ebx), %eax
    pushl %eax
    call printf@PLT
    xorl %eax, %eax
3:  function_exit

    .section .note.GNU-stack, "", @progbits
