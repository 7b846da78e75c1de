// The entry layer: one i386 routine under each exported name.
//
// Every routine runs the same sequence, written once in the `routine` macro:
//   1. PUSHFD, then PUSHAD: the caller's flags and registers, before any
//      instruction changes them. Together with the return address and the
//      dump's stack arguments above them they form the routine's frame
//      (struct entry_frame in entry_frame.h).
//   2. Clear DF (the C library expects it clear), AC (alignment checks) and
//      TF in the saved flags (a debugger's single step leaves it there).
//   3. Align the stack to 16 bytes, whatever the caller's ESP was, and save
//      the caller's SSE registers there, XMM0 to XMM7 and MXCSR, which the
//      C library may use. (MOVAPS and STMXCSR: FXSAVE would also take the
//      x87, but costs some fifteen times as much, more than the printf of a
//      short number. The C++ half never touches the x87; see below.)
//   4. Call the routine's C++ half (glue.cpp), do_NAME(entry_frame*), with
//      the frame's address. EBX keeps that address across the call, as the
//      C calling convention preserves it.
//   5. Put the SSE registers back. Back on the frame, POPAD puts back every
//      general register (EAX from the frame, where a reading routine left
//      its result), POPFD the caller's flags, DF included, and RET removes
//      the dump's stack arguments.
// Call-frame information (in .debug_frame, for debuggers) follows every
// step: where the return address and each saved register lie, so that a
// backtrace from anywhere in a routine, its C++ half included, reaches the
// caller, and "finish" returns there.
// Only a routine declared with x87_image=1 touches the x87: it also saves
// the caller's x87 state with FNSAVE into an image on its stack (which leaves
// the x87 in its initial state) and passes the image's address as a second
// argument, do_NAME(entry_frame*, unsigned char* image); after the call
// FRSTOR puts the caller's state back from the image. FNSAVE does not wait:
// an unmasked exception that the caller left pending is shown in the dump's
// status word, put back pending by FRSTOR, and raised at the caller's next
// waiting x87 instruction, just as it would be without the dump.

    .cfi_sections .debug_frame
    .text

#include "flag_bits.h"
#include "sse_area.h"

#define EFLAGS 9                // the flags' DWARF register number

.macro routine name, argument_count, x87_image
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    pushfl
    .cfi_adjust_cfa_offset 4
    .cfi_rel_offset EFLAGS, 0
    pushal
    .cfi_adjust_cfa_offset 32
    .cfi_rel_offset %edi, 0
    .cfi_rel_offset %esi, 4
    .cfi_rel_offset %ebp, 8
    .cfi_rel_offset %ebx, 16
    .cfi_rel_offset %edx, 20
    .cfi_rel_offset %ecx, 24
    .cfi_rel_offset %eax, 28
    andl $~FLAG_TF, ENTRY_FRAME_FLAGS(%esp)
    cld
    testl $FLAG_AC, ENTRY_FRAME_FLAGS(%esp) // seldom set: POPFD is slow
    jz 1f
    pushfl
    .cfi_adjust_cfa_offset 4
    andl $~FLAG_AC, (%esp)
    popfl
    .cfi_adjust_cfa_offset -4
1:
    movl %esp, %ebx
    .cfi_def_cfa_register %ebx
    andl $-16, %esp
    subl $SSE_AREA_BYTES, %esp
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    movaps %xmm\n, 16*\n(%esp)
  .endr
    stmxcsr SSE_AREA_MXCSR(%esp)
  .if \x87_image
    subl $112, %esp             // the 108-byte image, in a multiple of 16 bytes
    fnsave (%esp)
    movl %esp, %eax
    subl $8, %esp
    pushl %eax
  .else
    subl $12, %esp
  .endif
    pushl %ebx
    call do_\name
  .if \x87_image
    frstor 16(%esp)
    addl $112, %esp
  .endif
    ldmxcsr 16+SSE_AREA_MXCSR(%esp)
  .irp n, 0, 1, 2, 3, 4, 5, 6, 7
    movaps 16+16*\n(%esp), %xmm\n
  .endr
    movl %ebx, %esp
    .cfi_def_cfa_register %esp
    popal
    .cfi_adjust_cfa_offset -32
  .irp r, %edi, %esi, %ebp, %ebx, %edx, %ecx, %eax
    .cfi_restore \r
  .endr
    popfl
    .cfi_adjust_cfa_offset -4
    .cfi_restore EFLAGS
  .if \argument_count
    ret $4*\argument_count
  .else
    ret
  .endif
    .cfi_endproc
    .size \name, . - \name
.endm

// One routine for each line of routines.def that conlib32 has. A routine
// that prints floating-point numbers gets the x87 image.
#define returns_ax 0
#define keeps_all 0
#define prints_floats 1
#define ROUTINE(name, stack_arguments, kind, libraries) ROUTINE_IN_##libraries(name, stack_arguments, kind)
#define ROUTINE_IN_both(name, stack_arguments, kind) routine name, stack_arguments, kind
#define ROUTINE_IN_conlib64(name, stack_arguments, kind)
#include "routines.def"

    .section .note.GNU-stack, "", @progbits
