// The entry layer for x86-64: one routine under each exported name.
//
// Every routine runs the same sequence, written once in the `routine` macro:
//   1. PUSHFQ, then the fifteen general registers other than RSP: the
//      caller's flags and registers, before any instruction changes them.
//      With the return address and the dump's stack arguments above them
//      they form the routine's frame (struct entry_frame in entry_frame.h).
//   2. Clear DF (the C library expects it clear), AC (alignment checks) and
//      TF in the saved flags (a debugger's single step leaves it there).
//   3. Align the stack to 64 bytes and save the caller's vector registers
//      there (save_vectors below, which then clears their upper halves for
//      the C library's SSE code), then load the default MXCSR, so that the
//      C library converts numbers as it always does.
//   4. Call the routine's C++ half (glue.cpp), do_NAME(entry_frame*, const
//      unsigned char* vectors), with the frame's and the vectors' addresses.
//      RBX and R12 keep them across the call, as the calling convention
//      preserves them.
//   5. Put the vector registers and MXCSR back; pop the general registers
//      (RAX from the frame, where a reading routine left its result) and
//      the flags, DF included; RET removes the dump's stack arguments.
// Call-frame information (in .debug_frame, for debuggers) follows every
// step: where the return address and each saved register lie, so that a
// backtrace from anywhere in a routine, its C++ half included, reaches the
// caller, and "finish" returns there.
// A routine declared with x87_image=1 hands floating-point values to the
// C library, which may use the x87 for them: it also saves the caller's x87
// state with FNSAVE into an image on its stack (which leaves the x87 empty
// and in its initial state) and passes the image's address as a third
// argument; after the call FRSTOR puts the caller's state back. The image
// holds only the low 32 bits of the x87's instruction and operand pointers,
// so FXSAVE64 before it and FXRSTOR64 after it keep them whole. None of these
// waits: an unmasked exception that the caller left pending stays pending,
// for the caller's next waiting x87 instruction.
//
// The vector registers are saved with plain moves, as wide as the processor
// has them: XMM0 to XMM15 with SSE alone, YMM0 to YMM15 with AVX, ZMM0 to
// ZMM31 and K0 to K7 with AVX-512 (vector_area.h has the layout). Which of
// these the processor and the system offer is found once, at the first
// call, with CPUID and XGETBV. (XSAVE would take all of it, AMX tiles aside,
// in one instruction, but costs several times a short printf.) The AMX tile
// registers are left alone: nothing in the C library uses them.

#include "flag_bits.h"
#include "vector_area.h"

#define RFLAGS 49               // the flags' DWARF register number

#define KIND_SSE 1              // vector_kind: which registers the processor has
#define KIND_AVX 2
#define KIND_AVX512 3           // AVX-512F: 16-bit mask registers
#define KIND_AVX512BW 4         // AVX-512BW: 64-bit mask registers

    .bss
vector_kind:                    // 0 until the first call has found it
    .byte 0

    .section .rodata
    .p2align 2
default_mxcsr:
    .long 0x1F80                // all exceptions masked, rounding to nearest

    .cfi_sections .debug_frame
    .text

// The caller's general registers but RSP, pushed and popped in mirror order,
// each push and pop told to the call-frame information.
.macro push_general
  .irp r, rax, rbx, rcx, rdx, rsi, rdi, rbp, r8, r9, r10, r11, r12, r13, r14, r15
    pushq %\r
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %\r, 0
  .endr
.endm
.macro pop_general
  .irp r, r15, r14, r13, r12, r11, r10, r9, r8, rbp, rdi, rsi, rdx, rcx, rbx, rax
    popq %\r
    .cfi_adjust_cfa_offset -8
    .cfi_restore %\r
  .endr
.endm

// Sets vector_kind from CPUID and XGETBV: AVX when the processor has it and
// the system saves the YMM state (XCR0 bits 1 and 2); AVX-512 when it also
// saves the mask and ZMM state (bits 5 to 7). Keeps RBX.
    .type find_vector_kind, @function
find_vector_kind:
    pushq %rbx
    movl $KIND_SSE, %esi
    movl $1, %eax
    cpuid
    btl $27, %ecx               // OSXSAVE: XGETBV may be used
    jnc 1f
    btl $28, %ecx               // AVX
    jnc 1f
    xorl %ecx, %ecx
    xgetbv
    movl %eax, %edi
    andl $0x06, %eax
    cmpl $0x06, %eax
    jne 1f
    movl $KIND_AVX, %esi
    andl $0xE6, %edi
    cmpl $0xE6, %edi
    jne 1f
    movl $7, %eax
    xorl %ecx, %ecx
    cpuid
    btl $16, %ebx               // AVX-512F
    jnc 1f
    movl $KIND_AVX512, %esi
    btl $30, %ebx               // AVX-512BW
    jnc 1f
    movl $KIND_AVX512BW, %esi
1:  movb %sil, vector_kind(%rip)
    popq %rbx
    ret
    .size find_vector_kind, . - find_vector_kind

// One move between a register and its place in the vector area at R12: to
// the area when saving, from it when restoring.
.macro vector_move direction, instruction, register, offset
  .ifc \direction, save
    \instruction %\register, \offset(%r12)
  .else
    \instruction \offset(%r12), %\register
  .endif
.endm

// Once the registers are saved, VZEROUPPER clears the bits above 128 of
// YMM0 to YMM15 (ZMM0 to ZMM15 with AVX-512; restore_vectors loads them
// whole again): with those upper halves dirty, every SSE instruction of the
// C library's printf pays for them (a merge with the upper half on AMD, a
// state transition on Intel), which made a call several times as slow.
// ZMM16 to ZMM31 have no SSE encoding, and leave SSE code alone.
.macro clean_upper direction
  .ifc \direction, save
    vzeroupper
  .endif
.endm

// The body of save_vectors and of restore_vectors: MXCSR and the vector
// registers, as wide as vector_kind says, in the same order both ways.
.macro vector_area direction
  .ifc \direction, save
    stmxcsr VECTOR_MXCSR(%r12)
  .else
    ldmxcsr VECTOR_MXCSR(%r12)
  .endif
    cmpb $KIND_AVX512, vector_kind(%rip)
    jae 2f
    cmpb $KIND_AVX, vector_kind(%rip)
    jae 1f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    vector_move \direction, movups, xmm\n, VECTOR_SLOT_BYTES*\n
  .endr
    ret
1:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    vector_move \direction, vmovdqu, ymm\n, VECTOR_SLOT_BYTES*\n
  .endr
    clean_upper \direction
    ret
2:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
    vector_move \direction, vmovdqu64, zmm\n, VECTOR_SLOT_BYTES*\n
  .endr
    clean_upper \direction
    cmpb $KIND_AVX512BW, vector_kind(%rip)
    jb 3f
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    vector_move \direction, kmovq, k\n, VECTOR_MASKS+8*\n
  .endr
    ret
3:
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    vector_move \direction, kmovw, k\n, VECTOR_MASKS+8*\n
  .endr
    ret
.endm

    .type save_vectors, @function
save_vectors:
    vector_area save
    .size save_vectors, . - save_vectors

    .type restore_vectors, @function
restore_vectors:
    vector_area restore
    .size restore_vectors, . - restore_vectors

.macro routine name, argument_count, x87_image
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    pushfq
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset RFLAGS, 0
    push_general
    andq $~FLAG_TF, ENTRY_FRAME_FLAGS(%rsp)
    cld
    testl $FLAG_AC, ENTRY_FRAME_FLAGS(%rsp) // seldom set: POPFQ is slow
    jz 2f
    pushfq
    .cfi_adjust_cfa_offset 8
    andq $~FLAG_AC, (%rsp)
    popfq
    .cfi_adjust_cfa_offset -8
2:
    movq %rsp, %rbx
    .cfi_def_cfa_register %rbx
    andq $-64, %rsp
    subq $VECTOR_AREA_BYTES, %rsp
    movq %rsp, %r12
    cmpb $0, vector_kind(%rip)
    jne 1f
    call find_vector_kind
1:  call save_vectors
    ldmxcsr default_mxcsr(%rip)
    movq %rbx, %rdi
    movq %r12, %rsi
  .if \x87_image
    subq $512, %rsp
    fxsave64 (%rsp)
    subq $112, %rsp             // the 108-byte image, in a multiple of 16 bytes
    fnsave (%rsp)
    movq %rsp, %rdx
  .endif
    call do_\name
  .if \x87_image
    frstor (%rsp)
    fxrstor64 112(%rsp)
  .endif
    call restore_vectors
    movq %rbx, %rsp
    .cfi_def_cfa_register %rsp
    pop_general
    popfq
    .cfi_adjust_cfa_offset -8
    .cfi_restore RFLAGS
  .if \argument_count
    ret $8*\argument_count
  .else
    ret
  .endif
    .cfi_endproc
    .size \name, . - \name
.endm

// One routine for each line of routines.def that conlib64 has. A routine
// that prints floating-point numbers gets the x87 image.
#define returns_ax 0
#define keeps_all 0
#define prints_floats 1
#define ROUTINE(name, stack_arguments, kind, libraries) routine name, stack_arguments, kind
#include "routines.def"

    .section .note.GNU-stack, "", @progbits
