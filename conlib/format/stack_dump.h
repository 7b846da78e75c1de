// The stack dump's text: two header lines, then one line per word of a
// window around the caller's frame pointer (EBP or RBP), from the highest
// address down.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "text_sink.h"
#include "widths.h"

// What the stack dump shows: the caller's frame and stack pointers and how
// many words to show above and below the frame pointer.
template <word_width W>
struct stack_request {
  typename W::number number;
  typename W::word frame_pointer;  // EBP or RBP
  typename W::word stack_pointer;  // ESP or RSP before the caller pushed the arguments
  typename W::number above, below;
};

// The window's words, highest address first: words[0] is the word at the
// frame pointer + above count words, words[1] the one below it, and so on;
// no value for a word of which any byte cannot be read. In the library it
// reads the caller's stack; in tests it is an array.
template <class Words, class W>
concept window_words = requires(Words& words, typename W::word index) {
  { words[index] } -> std::convertible_to<std::optional<typename W::word>>;
};

// How many lines a window of `above` and `below` words has: above + below +
// 1, or 0 when that is not positive. Computed without overflow for any two
// counts; at most 2^N - 1 lines for N-bit words.
template <word_width W>
constexpr typename W::word window_lines(typename W::number above, typename W::number below) {
  using word = typename W::word;
  if (above >= 0 && below >= 0)
    return static_cast<word>(static_cast<word>(above) + static_cast<word>(below) + 1);
  if (above < 0 && below < 0) return 0;
  typename W::number sum = above + below;  // of opposite signs: no overflow
  return sum < 0 ? 0 : static_cast<word>(static_cast<word>(sum) + 1);
}

// Writes the header and above + below + 1 window lines; counts whose sum is
// negative give the header alone. Offsets and addresses wrap around at the
// word's width, as the processor's address arithmetic does. A word that
// cannot be read shows as question marks.
template <word_width W, text_sink Sink, window_words<W> Words>
void format_stack_dump(Sink& sink, const stack_request<W>& request, Words&& words) {
  using word = typename W::word;
  using number = typename W::number;
  sink.print(W::stack_format, request.number, request.frame_pointer, request.stack_pointer);
  word lines = window_lines<W>(request.above, request.below);
  auto k = static_cast<word>(request.above);
  for (word index = 0; index != lines; ++index, --k) {
    auto offset = static_cast<word>(W::word_bytes * k);
    word address = request.frame_pointer + offset;
    std::optional<word> value = words[index];
    if (value) {
      sink.print(W::stack_line_format, static_cast<number>(offset), address, *value);
    } else {
      sink.print(W::stack_unreadable_line_format, static_cast<number>(offset), address);
    }
  }
}
