/* Where conlib32's entry layer (routines.S) saves the caller's XMM0 to XMM7
 * and MXCSR, on a stack aligned to 16 bytes, and where it finds the caller's
 * flags word in struct entry_frame (entry_frame.h, which checks both).
 * Read by the assembler and by C++ alike. */
#pragma once

#define SSE_AREA_MXCSR 128 /* after the eight 16-byte registers */
#define SSE_AREA_BYTES 144 /* a multiple of 16 */

#define ENTRY_FRAME_FLAGS 32 /* after PUSHAD's eight registers */
