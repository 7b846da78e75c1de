// Where the formatting layer writes its text. A sink has two operations:
//   print(format, args...)  printf-style text
//   put(c)                  one character, as putchar
// In the library the sink is the C library's printf and putchar on standard
// output; in tests it captures the text.
#pragma once

#include <concepts>

template <class Sink>
concept text_sink = requires(Sink& sink, const char* format, int c) {
  sink.print(format);
  sink.put(c);
};
