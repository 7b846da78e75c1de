/* Where the entry layer (routines.S) saves the caller's vector registers, and
 * where the glue finds them: one slot of 64 bytes per register, ZMM0 to ZMM31
 * (XMM or YMM registers fill the start of their slot), the mask registers
 * K0 to K7, then MXCSR; and where it finds the caller's flags word in struct
 * entry_frame. entry_frame.h checks both. Read by the assembler and by C++
 * alike. */
#pragma once

#define VECTOR_SLOT_BYTES 64
#define VECTOR_MASKS 2048 /* K0 to K7, 8 bytes each */
#define VECTOR_MXCSR 2112
#define VECTOR_AREA_BYTES 2176 /* a multiple of 64 */

#define ENTRY_FRAME_FLAGS 120 /* after the fifteen general registers */
