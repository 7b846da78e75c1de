/* Where the entry layer (routines.S) saves the caller's vector registers, and
 * where the glue finds them: one slot of 64 bytes per register, ZMM0 to ZMM31
 * (XMM or YMM registers fill the start of their slot), the mask registers
 * K0 to K7, then MXCSR. Read by the assembler and by C++ alike. */
#define VECTOR_SLOT_BYTES 64
#define VECTOR_MASKS 2048 /* K0 to K7, 8 bytes each */
#define VECTOR_MXCSR 2112
#define VECTOR_AREA_BYTES 2176 /* a multiple of 64 */

/* The flags word's place in struct entry_frame (entry_frame.h). */
#define ENTRY_FRAME_FLAGS 120
