// The x87's last-instruction and last-operand pointers and opcode (FIP, FCS,
// FOP, FDP and FDS) are not part of the calling contract, and both contract
// tests leave exactly them out of the state images they compare: an AMD
// processor saves them only while an x87 exception is pending, so a context
// switch anywhere during a call can zero them, and qemu's FRSTOR does not
// load them at all. No library can keep them.

// In the 108-byte image of a 32-bit FSAVE, double words 3 to 6 hold FIP,
// FCS with FOP above it, FDP, and FDS: the bits of them that are compared
// (the reserved ones).
#define FSAVE32_POINTER_BITS 0, 0xF8000000, 0, 0xFFFF0000

// In the image of FXSAVE64 or XSAVE64: FOP's 2 bytes, then FIP's and FDP's
// 8 bytes each.
#define FXSAVE64_POINTERS 6
#define FXSAVE64_POINTER_BYTES 18
