// The C++ halves that conlib64's entry layer (routines.S) calls, declared
// from routines.def with the arguments that the entry layer passes: the
// frame's address and the saved vector registers' (vector_area.h), and for a
// routine that prints floating-point numbers the address of the caller's x87
// image. A definition with other parameters does not compile.
#pragma once

#include "entry_frame.h"

#define KIT_HALF_keeps_all(name) void do_##name(entry_frame* frame, const unsigned char* vectors);
#define KIT_HALF_returns_ax(name) void do_##name(entry_frame* frame, const unsigned char* vectors);
#define KIT_HALF_prints_floats(name) \
  void do_##name(entry_frame* frame, const unsigned char* vectors, const unsigned char* fsave_image);
#define ROUTINE(name, stack_arguments, kind, libraries) KIT_HALF_##kind(name)
extern "C" {
#include "routines.def"
}
#undef ROUTINE
