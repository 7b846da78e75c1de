// The C++ halves that conlib32's entry layer (routines.S) calls, declared
// from routines.def with the arguments that the entry layer passes: the
// frame's address, and for a routine that prints floating-point numbers the
// address of the caller's x87 image. A definition with other parameters does
// not compile.
#pragma once

#include "entry_frame.h"

#define KIT_HALF_keeps_all(name) void do_##name(entry_frame* frame);
#define KIT_HALF_returns_ax(name) void do_##name(entry_frame* frame);
#define KIT_HALF_prints_floats(name) void do_##name(entry_frame* frame, const unsigned char* fsave_image);
#define KIT_HALF_IN_both(name, kind) KIT_HALF_##kind(name)
#define KIT_HALF_IN_conlib64(name, kind)
#define ROUTINE(name, stack_arguments, kind, libraries) KIT_HALF_IN_##libraries(name, kind)
extern "C" {
#include "routines.def"
}
#undef ROUTINE
