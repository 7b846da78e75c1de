// The C++ half of sub_dump_math, apart from glue.cpp because it alone uses
// the x87: the entry layer has saved the caller's x87 state into `image`
// with FNSAVE, which left the x87 in its initial state (all exceptions masked,
// rounding to nearest) for printf's own use; FRSTOR puts the caller's state
// back afterwards.
#include "halves.h"
#include "operations.h"

extern "C" void do_sub_dump_math(entry_frame* frame, const unsigned char* fsave_image) {
  write_math_dump(math_request_of(*frame, fsave_image));
}
