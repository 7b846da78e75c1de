// The calling contract of conlib64, checked from a hand-written x86-64
// caller: on return from every routine, everything is as the caller had it,
// but the RAX of a reader. Each routine is called
//   - with RSP 0 to 15 bytes below a 16-byte boundary before the call's
//     pushes, so that the call meets every alignment;
//   - under four flags words: none set; every status flag; the same and DF;
//     DF alone;
//   - with distinct values in RAX to R15 and in every vector register the
//     processor has: XMM0 to XMM15 with SSE, YMM0 to YMM15 with AVX, ZMM0 to
//     ZMM31 and K0 to K7 with AVX-512; MXCSR rounding down with the
//     precision flag set; eight x87 registers loaded under a control word
//     that rounds toward zero.
// Around the call the test records the general registers, RSP and the flags
// with pushes, and the x87, MXCSR and vector registers with XSAVE (FXSAVE
// where the processor has no XSAVE), then compares the records: each general
// register, and each part of the state images in 8-byte steps, reporting the
// first difference in each part.
//
// The program is linked with --wrap for the four C library functions that
// the library calls. Each wrapper overwrites, before the call, what carries
// no argument (R10, R11, the vector registers but the low 128 bits of XMM0
// to XMM7, K0 to K7, MXCSR's exception flags) and after it everything the
// calling convention lets a function change but RAX, its result: RCX, RDX,
// RSI, RDI, R8 to R11, every vector register as wide as it is, K0 to K7,
// MXCSR's exception flags and the status flags. So the state comes back
// because the library saves it, not because this C library leaves it alone.
// A wrapper reached with RSP misaligned, where the C library may fault,
// counts the call instead of making it, and the case reports the count.
//
// The x87: a function may use the x87 registers, but conlib64 saves the x87
// (with FNSAVE, which also hands the C library an empty x87) only in the
// routines that give floating-point values to the C library, the dumps of
// kind prints_floats; the others rely on the C library's integer and text
// conversions leaving the x87 alone (saving it would cost more than the
// printf of a short number). So the wrappers overwrite the x87 (its eight
// data registers and its status word) only while a case of a prints_floats
// routine runs.
//
// Prints one line per difference and exits with status 1 if there was any.
// Position-independent, so that it links as a PIE as well as without.

#include "tests/x87_pointers.h"

// The kinds of routines.def: what a routine may change, and whether the
// wrappers overwrite the x87 in its case.
#define KEEPS_ALL 0
#define RETURNS_RAX 1
#define USES_X87 2
#define keeps_all KEEPS_ALL
#define returns_ax RETURNS_RAX
#define prints_floats USES_X87

#define FLAG_WORDS 4
#define RECORD_QUADS 17         // a record: R15 ... R8, RSP, RBP ... RAX, the flags
#define RECORD_RSP 8            //   (RSP's slot holds RSP less 64, as PUSHQ %RSP sees it)
#define RECORD_RAX 15
#define IMAGE_BYTES 4096        // x87 to Hi16_ZMM end at 2688 in the standard XSAVE format

#define KIND_SSE 1              // vector_kind: which vector registers there are
#define KIND_AVX 2
#define KIND_AVX512 3           // AVX-512F: 16-bit mask registers
#define KIND_AVX512BW 4         // AVX-512BW: 64-bit mask registers
#define SAVED_COMPONENTS 0xE7   // x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM

// A part of the state images (see regions below).
#define REGION_OFFSET 0
#define REGION_BYTES 4
#define REGION_REGISTER_BYTES 8
#define REGION_FIRST_REGISTER 12
#define REGION_WITHIN 16
#define REGION_COMPONENT 20
#define REGION_NAME 24
#define REGION_SIZE 32

// The harness's functions keep RBX, RBP and R12 to R15 for their callers, as
// C functions do, and call with RSP aligned to 16 bytes.
.macro function_entry
    pushq %rbp
    movq %rsp, %rbp
  .irp r, rbx, r12, r13, r14, r15
    pushq %\r
  .endr
    subq $8, %rsp
.endm

.macro function_exit
    leaq -40(%rbp), %rsp
  .irp r, r15, r14, r13, r12, rbx
    popq %\r
  .endr
    popq %rbp
    ret
.endm

// A record of the flags, RAX to R15 and RSP, pushed; and its removal, which
// loads them back, the flags last.
.macro push_record
    pushfq
  .irp r, rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15
    pushq %\r
  .endr
.endm

.macro pop_record
  .irp r, r15, r14, r13, r12, r11, r10, r9, r8
    popq %\r
  .endr
    leaq 8(%rsp), %rsp          // RSP's slot
  .irp r, rbp, rdi, rsi, rdx, rcx, rbx, rax
    popq %\r
  .endr
    popfq
.endm

// Copies the record at RSP into `record` (DF clear).
.macro copy_record record
    movq %rsp, %rsi
    leaq \record(%rip), %rdi
    movl $RECORD_QUADS, %ecx
    rep movsq
.endm

    .section .rodata
    .p2align 8
    .skip 0x54              // 'T'
text:                       // print_string's text; print_char prints its address's low byte
    .asciz "Text"
    .p2align 3
flag_words:
    .quad 0x0002            // none
    .quad 0x08D7            // CF PF AF ZF SF OF
    .quad 0x0CD7            // the same and DF
    .quad 0x0402            // DF
general_names:              // in record order, 8 bytes each
  .irp r, R15, R14, R13, R12, R11, R10, R9, R8, RSP, RBP, RDI, RSI, RDX, RCX, RBX, RAX, RFLAGS
    .asciz "\r"
    .balign 8, 0
  .endr
case_text:
    .asciz "\ncontract: %s (RSP %% 16 = %ld, flags %.4lX): "
general_text:
    .asciz "%s was %.16lX, is %.16lX\n"
register_text:
    .asciz "%s%d bytes %d to %d were %.16lX, are %.16lX\n"
part_text:
    .asciz "%s bytes %d to %d were %.16lX, are %.16lX\n"
misaligned_text:
    .asciz "C library calls made with RSP %% 16 != 0: %d\n"
kept_text:
    .asciz "\ncontract: every routine kept RAX to R15 (but a reader's RAX), RSP, the flags, the x87, MXCSR and %s\n"
xmm_text:
    .asciz "XMM0 to XMM15"
ymm_text:
    .asciz "YMM0 to YMM15"
zmm_text:
    .asciz "ZMM0 to ZMM31 and K0 to K7"
input:
    .ascii "1 2 3 4 5 6 7 8 9 10 11 12 x"
input_end:
x87_control:
    .word 0x0F7F            // all exceptions masked, rounding toward zero
x87_last:
    .float -2.5             // the eighth x87 value, beside the seven constants
caller_mxcsr:
    .long 0x3FA0            // all exceptions masked, rounding down, the precision flag set
default_mxcsr:
    .long 0x1F80
    .p2align 6
vector_values:              // ZMM0 to ZMM31, quad word q of register n 0x0NQQ 4 times (QQ = 0x80 + q)
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    .irp q, 0, 1, 2, 3, 4, 5, 6, 7
    .quad 0x0001000100010001 * ((\n << 8) + 0x80 + \q)
    .endr
  .endr
mask_values:                // K0 to K7
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    .quad 0x0001000100010001 * (0x4B00 + \n)
  .endr
junk:                       // what the wrappers write, 64-byte aligned
  .rept 8
    .quad 0x0BADC0DE0BADC0DE
  .endr

    .section .data.rel.ro, "aw"
    .p2align 3
vector_texts:               // by vector_kind
    .quad 0, xmm_text, ymm_text, zmm_text, zmm_text

    .data
    .p2align 3
window:                     // what sub_dump_stack shows: RBP points into it
    .quad 0xA0, 0xA1, 0xA2
window_rbp:
    .quad 0xA3, 0xA4, 0xA5, 0xA6

// The parts of the state images that are compared, each with its offset in
// the image and its size in bytes, and the registers it holds: bytes per
// register (0 for one field), the number of its first register, where it
// begins within each register, and its name. A part that is an XSAVE state
// component beyond SSE names the component, whose offset and size CPUID
// tells (find_state fills them in; size 0 when it is not saved).
.macro region offset, bytes, register_bytes, first_register, within, component, name
    .long \offset, \bytes, \register_bytes, \first_register, \within, \component
    .quad 0f
    .section .rodata
0:  .asciz "\name"
    .data
.endm
regions:
    region 0, 8, 0, 0, 0, 0, "x87 control, status and tag"
    region 24, 8, 0, 0, 0, 0, "MXCSR and its mask"
    region 32, 128, 16, 0, 0, 0, "ST"
    region 160, 256, 16, 0, 0, 0, "XMM"
    region 0, 0, 16, 0, 16, 2, "YMM"
    region 0, 0, 8, 0, 0, 5, "K"
    region 0, 0, 32, 0, 32, 6, "ZMM"
    region 0, 0, 64, 16, 0, 7, "ZMM"
regions_end:

    .bss
    .p2align 6
image_before:               // the state images before and after a call
    .skip IMAGE_BYTES
image_after:
    .skip IMAGE_BYTES
    .p2align 3
record_before:              // the pushed records before and after a call
    .skip 8*RECORD_QUADS
record_after:
    .skip 8*RECORD_QUADS
harness_rbp:                // the case function's RBP across the call
    .quad 0
case_name:                  // the case that runs
    .quad 0
case_misalignment:          // bytes below a 16-byte boundary
    .quad 0
case_flags:
    .quad 0
wrapper_return:             // a wrapper's return address while it calls
    .quad 0
case_kind:
    .long 0
failures:
    .long 0
misaligned_calls:           // wrapped calls made with RSP % 16 != 0
    .long 0
save_mask:                  // XSAVE's components
    .long 0
mxcsr_cell:
    .long 0
pipe_ends:
    .long 0, 0
vector_kind:
    .byte 0
use_xsave:                  // 1: XSAVE, 0: FXSAVE
    .byte 0
overwrite_x87:              // 1 while a case of a prints_floats routine runs
    .byte 0

    .text

// Sets vector_kind as the processor and system have the registers (XCR0
// saves YMM state: AVX; also opmask and ZMM state: AVX-512), use_xsave and
// save_mask, and the offset and size of each state component in regions.
find_state:
    pushq %rbx
    movb $KIND_SSE, vector_kind(%rip)
    movl $1, %eax
    cpuid
    btl $27, %ecx               // OSXSAVE: XSAVE and XGETBV may be used
    jnc 9f
    movl %ecx, %esi
    xorl %ecx, %ecx
    xgetbv
    andl $SAVED_COMPONENTS, %eax
    movl %eax, save_mask(%rip)
    movb $1, use_xsave(%rip)
    btl $28, %esi               // AVX
    jnc 9f
    movl %eax, %esi
    andl $0x06, %eax
    cmpl $0x06, %eax
    jne 9f
    movb $KIND_AVX, vector_kind(%rip)
    andl $0xE6, %esi
    cmpl $0xE6, %esi
    jne 9f
    movl $7, %eax
    xorl %ecx, %ecx
    cpuid
    btl $16, %ebx               // AVX-512F
    jnc 9f
    movb $KIND_AVX512, vector_kind(%rip)
    btl $30, %ebx               // AVX-512BW
    jnc 9f
    movb $KIND_AVX512BW, vector_kind(%rip)
9:  leaq regions(%rip), %rsi
1:  movl REGION_COMPONENT(%rsi), %ecx
    testl %ecx, %ecx
    jz 2f
    btl %ecx, save_mask(%rip)
    jnc 2f
    movl $0xD, %eax
    cpuid
    movl %ebx, REGION_OFFSET(%rsi)
    movl %eax, REGION_BYTES(%rsi)
2:  addq $REGION_SIZE, %rsi
    leaq regions_end(%rip), %rax
    cmpq %rax, %rsi
    jb 1b
    popq %rbx
    ret

// The caller's x87, vector registers and MXCSR, as the case loads them.
load_state:
    fninit
    fldcw x87_control(%rip)
    fld1
    fldpi
    fldl2t
    fldl2e
    fldlg2
    fldln2
    fldz
    flds x87_last(%rip)
    leaq vector_values(%rip), %rax
    cmpb $KIND_AVX512, vector_kind(%rip)
    jae 2f
    cmpb $KIND_AVX, vector_kind(%rip)
    jae 1f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqa 64*\n(%rax), %xmm\n
  .endr
    jmp 9f
1:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    vmovdqa 64*\n(%rax), %ymm\n
  .endr
    jmp 9f
2:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vmovdqa64 64*\n(%rax), %zmm\n
  .endr
    leaq mask_values(%rip), %rax
    cmpb $KIND_AVX512BW, vector_kind(%rip)
    jb 3f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    kmovq 8*\n(%rax), %k\n
  .endr
    jmp 9f
3:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    kmovw 8*\n(%rax), %k\n
  .endr
9:  ldmxcsr caller_mxcsr(%rip)
    ret

// Saves the x87, MXCSR and vector state into the image at RDI, first zeroed
// (DF clear), so that a part that the instruction leaves unwritten compares
// as zero; then zeroes the x87 pointers, which are not compared. Changes
// RAX, RCX, RDX, RDI and R8.
save_image:
    movq %rdi, %r8
    xorl %eax, %eax
    movl $IMAGE_BYTES/8, %ecx
    rep stosq
    cmpb $0, use_xsave(%rip)
    je 1f
    movl save_mask(%rip), %eax
    xorl %edx, %edx
    xsave64 (%r8)
    jmp 2f
1:  fxsave64 (%r8)
2:  leaq FXSAVE64_POINTERS(%r8), %rdi
    xorl %eax, %eax
    movl $FXSAVE64_POINTER_BYTES, %ecx
    rep stosb
    ret

// Counts a failure and starts its line: the routine, RSP % 16 before the
// call's pushes and the flags word.
report_case:
    function_entry
    leaq case_text(%rip), %rdi
    movq case_name(%rip), %rsi
    movq record_before+8*RECORD_RSP(%rip), %rdx
    andl $15, %edx
    movq case_flags(%rip), %rcx
    xorl %eax, %eax
    call printf@PLT
    incl failures(%rip)
    function_exit

// Compares the records and the images of the case that ran: each general
// register (not a reader's RAX), RSP and the flags, then each part of the
// images (not the x87 pointers after a routine that uses the x87, where
// FRSTOR does not give them back whole), and tells about calls of the C
// library with a misaligned stack.
check_case:
    function_entry
    xorl %ebx, %ebx
1:  cmpl $RECORD_RAX, %ebx
    jne 2f
    testl $RETURNS_RAX, case_kind(%rip)
    jnz 3f
2:  leaq record_before(%rip), %rax
    movq (%rax,%rbx,8), %r12
    leaq record_after(%rip), %rax
    movq (%rax,%rbx,8), %r13
    cmpq %r12, %r13
    je 3f
    call report_case
    leaq general_text(%rip), %rdi
    leaq general_names(%rip), %rsi
    leaq (%rsi,%rbx,8), %rsi
    movq %r12, %rdx
    movq %r13, %rcx
    xorl %eax, %eax
    call printf@PLT
3:  incl %ebx
    cmpl $RECORD_QUADS, %ebx
    jb 1b

    leaq regions(%rip), %r12
4:  movl REGION_OFFSET(%r12), %eax
    leaq image_before(%rip), %r14
    addq %rax, %r14
    leaq image_after(%rip), %r15
    addq %rax, %r15
    xorl %ebx, %ebx
5:  cmpl REGION_BYTES(%r12), %ebx
    jae 8f
    movq (%r14,%rbx), %rax
    cmpq (%r15,%rbx), %rax
    jne 6f
    addl $8, %ebx
    jmp 5b
6:  call report_case
    movq (%r14,%rbx), %r9       // the 8 bytes, before and after
    movq (%r15,%rbx), %r10
    movq REGION_NAME(%r12), %rsi
    movl REGION_REGISTER_BYTES(%r12), %ecx
    testl %ecx, %ecx
    jnz 7f
    leaq part_text(%rip), %rdi  // one field: bytes within the part
    movl %ebx, %edx
    leal 7(%rbx), %ecx
    movq %r9, %r8
    movq %r10, %r9
    xorl %eax, %eax
    call printf@PLT
    jmp 8f
7:  movl %ebx, %eax             // registers: the register and bytes within it
    xorl %edx, %edx
    divl %ecx
    addl REGION_WITHIN(%r12), %edx
    movl %edx, %ecx
    leal 7(%rdx), %r8d
    movl %eax, %edx
    addl REGION_FIRST_REGISTER(%r12), %edx
    leaq register_text(%rip), %rdi
    pushq %r10
    pushq %r10
    xorl %eax, %eax
    call printf@PLT
    addq $16, %rsp
8:  addq $REGION_SIZE, %r12
    leaq regions_end(%rip), %rax
    cmpq %rax, %r12
    jb 4b

    cmpl $0, misaligned_calls(%rip)
    je 9f
    call report_case
    leaq misaligned_text(%rip), %rdi
    movl misaligned_calls(%rip), %esi
    xorl %eax, %eax
    call printf@PLT
    movl $0, misaligned_calls(%rip)
9:  function_exit

// case_ROUTINE: one call of the routine, at the misalignment and under the
// flags word that main set, after pushing its arguments (operands of PUSHQ:
// $2, %rbp); then check_case. The kind tells what may change and whether
// the wrappers overwrite the x87.
.macro contract_case routine, kind, arguments:vararg
case_\routine:
    function_entry
    leaq name_\routine(%rip), %rax
    movq %rax, case_name(%rip)
    movl $\kind, case_kind(%rip)
    movq %rbp, harness_rbp(%rip)
    andq $-16, %rsp
    subq case_misalignment(%rip), %rsp
    call load_state
    leaq image_before(%rip), %rdi
    call save_image
  .if \kind & USES_X87
    movb $1, overwrite_x87(%rip)
  .endif
    pushq case_flags(%rip)
    popfq
    leaq text(%rip), %rax           // print_string's argument
    movabsq $0xB1B2B3B4B5B6B7B8, %rbx
    movabsq $0xC1C2C3C4C5C6C7C8, %rcx
    movabsq $0xD1D2D3D4D5D6D7D8, %rdx
    movabsq $0x5152535455565758, %rsi
    movabsq $0xE1E2E3E4E5E6E7E8, %rdi
    leaq window_rbp(%rip), %rbp     // the stack dump's window, the memory dump's address
    movabsq $0x0808080808080808, %r8
    movabsq $0x0909090909090909, %r9
    movabsq $0x1010101010101010, %r10
    movabsq $0x1111111111111111, %r11
    movabsq $0x1212121212121212, %r12
    movabsq $0x1313131313131313, %r13
    movabsq $0x1414141414141414, %r14
    movabsq $0x1515151515151515, %r15
    push_record                     // what the processor now holds
    cld
    copy_record record_before
    pop_record
  .irp argument, \arguments
    .ifnb \argument
    pushq \argument
    .endif
  .endr
    call \routine
    push_record
    cld
    copy_record record_after
    leaq image_after(%rip), %rdi
    call save_image
    movb $0, overwrite_x87(%rip)
    movq harness_rbp(%rip), %rbp
    leaq -48(%rbp), %rsp
    fninit                          // for the C library: an empty x87, the default MXCSR
    ldmxcsr default_mxcsr(%rip)
    call check_case
    function_exit
    .section .rodata
name_\routine:
    .asciz "\routine"
    .text
.endm

// A case for each routine of routines.def. A dump is called with the
// arguments named here, as operands of PUSHQ in the order of the pushes.
#define ARGUMENTS_sub_dump_regs $7
#define ARGUMENTS_sub_dump_stack $2, $1, $9         // above 2, below 1, dump 9
#define ARGUMENTS_sub_dump_mem $4, %rbp, $0         // dump 4, the window's row
#define ARGUMENTS_sub_dump_math $5
#define ARGUMENTS_sub_dump_sse $6
#define CASE_WITH_0(name, kind) contract_case name, kind
#define CASE_WITH_1(name, kind) contract_case name, kind, ARGUMENTS_##name
#define CASE_WITH_3(name, kind) contract_case name, kind, ARGUMENTS_##name
#define ROUTINE(name, stack_arguments, kind, libraries) CASE_WITH_##stack_arguments(name, kind)
#include "routines.def"
#undef ROUTINE

// Overwrites the vector registers as wide as they are from register `whole`
// up, and the parts above the low 128 bits of those below it; K0 to K7; and
// sets MXCSR's exception flags, keeping its control bits. Changes R11 and
// the status flags.
.macro overwrite_vectors whole
    cmpb $KIND_AVX512, vector_kind(%rip)
    jae 2f
    cmpb $KIND_AVX, vector_kind(%rip)
    jae 1f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .if \n >= \whole
    movdqa junk(%rip), %xmm\n
    .endif
  .endr
    jmp 9f
1:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .if \n >= \whole
    vmovdqa junk(%rip), %ymm\n
    .else
    vinsertf128 $1, junk(%rip), %ymm\n, %ymm\n
    .endif
  .endr
    jmp 9f
2:  movl $0xFC, %r11d               // quad words 2 to 7: all but the low 128 bits
    kmovw %r11d, %k1
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    .if \n >= \whole
    vmovdqa64 junk(%rip), %zmm\n
    .else
    vmovdqa64 junk(%rip), %zmm\n{%k1}
    .endif
  .endr
    cmpb $KIND_AVX512BW, vector_kind(%rip)
    jb 3f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    kmovq junk(%rip), %k\n
  .endr
    jmp 9f
3:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    kmovw junk(%rip), %k\n
  .endr
9:  stmxcsr mxcsr_cell(%rip)
    orl $0x3F, mxcsr_cell(%rip)
    ldmxcsr mxcsr_cell(%rip)
.endm

// Before a wrapped call: what carries none of its arguments (RDI, RSI, RDX,
// RCX, R8, R9, AL and XMM0 to XMM7 do; so does the stack).
overwrite_unused:
    overwrite_vectors 8
    movq junk(%rip), %r10
    movq junk(%rip), %r11
    ret

// After a wrapped call: all that the call may change but RAX; the x87 while
// the case of a prints_floats routine runs (eight other values loaded and
// popped, an inexact product leaving the precision flag set).
overwrite_scratch:
    overwrite_vectors 0
  .irp r, rcx, rdx, rsi, rdi, r8, r9, r10, r11
    movq junk(%rip), %\r
  .endr
    cmpb $0, overwrite_x87(%rip)
    je 1f
  .rept 7
    fldl junk(%rip)
  .endr
    fldpi
    fmul %st(1), %st
  .rept 8
    fstp %st(0)
  .endr
1:  pushq $0x08D7                   // every status flag
    popfq
    ret

// The four C library functions, as the library reaches them through --wrap.
// The return address waits in a cell, so that the real function finds its
// stack arguments where the caller put them, and the wrapper's own calls are
// aligned as the caller's was. A call made with a misaligned stack, on
// which the C library may fault, is counted instead, and returns 0.
.macro wrapper function
    .globl __wrap_\function
    .type __wrap_\function, @function
__wrap_\function:
    popq wrapper_return(%rip)
    testq $15, %rsp
    jnz 2f
    call overwrite_unused
    call __real_\function@PLT
1:  call overwrite_scratch
    jmp *wrapper_return(%rip)
2:  incl misaligned_calls(%rip)
    xorl %eax, %eax
    jmp 1b
    .size __wrap_\function, . - __wrap_\function
.endm
    wrapper printf
    wrapper scanf
    wrapper getchar
    wrapper putchar

    .globl main
    .type main, @function
main:
    function_entry
    call find_state
    // Standard input: a pipe that holds `input`, then end of input.
    leaq pipe_ends(%rip), %rdi
    call pipe@PLT
    movl pipe_ends+4(%rip), %edi
    leaq input(%rip), %rsi
    movl $(input_end - input), %edx
    call write@PLT
    movl pipe_ends+4(%rip), %edi
    call close@PLT
    movl pipe_ends(%rip), %edi
    xorl %esi, %esi
    call dup2@PLT
    xorl %r12d, %r12d               // bytes below a 16-byte boundary, 0 to 15
1:  movq %r12, case_misalignment(%rip)
    xorl %r13d, %r13d               // which flags word
2:  leaq flag_words(%rip), %rax
    movq (%rax,%r13,8), %rax
    movq %rax, case_flags(%rip)
#define ROUTINE(name, stack_arguments, kind, libraries) call case_##name
#include "routines.def"
    incl %r13d
    cmpl $FLAG_WORDS, %r13d
    jb 2b
    incl %r12d
    cmpl $16, %r12d
    jb 1b
    movl $1, %eax
    cmpl $0, failures(%rip)
    jne 3f
    leaq kept_text(%rip), %rdi
    movzbl vector_kind(%rip), %eax
    leaq vector_texts(%rip), %rdx
    movq (%rdx,%rax,8), %rsi
    xorl %eax, %eax
    call printf@PLT
    xorl %eax, %eax
3:  function_exit
    .size main, . - main

    .section .note.GNU-stack, "", @progbits
