// The library's text sink: the C library's printf and putchar on standard
// output, the same buffered stream as the calling program's own output. It
// never flushes.
#pragma once

#include "libc_calls.h"
#include "text_sink.h"

// In an unnamed namespace, so that the formatting templates instantiated for
// it stay local to the object instead of landing in shared (COMDAT) sections.
namespace {

struct stdout_sink {
  template <class... Args>
  void print(const char* format, Args... args) {
    printf(format, args...);
  }
  void put(int c) { putchar(c); }
};

static_assert(text_sink<stdout_sink>);

}  // namespace
