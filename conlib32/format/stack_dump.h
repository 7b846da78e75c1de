// The stack dump's text: two header lines, then one line per double word of
// a window around the caller's EBP, from the highest address down.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

#include "text_sink.h"

constexpr char stack_format[] = "Stack Dump # %d\nEBP = %.8X ESP = %.8X\n";
constexpr char stack_line_format[] = "%+4d  %.8X  %.8X\n";
constexpr char stack_unreadable_line_format[] = "%+4d  %.8X  ????????\n";

// The window's double words, highest address first: words[0] is the word at
// EBP + 4 * above count, words[1] the one 4 bytes below it, and so on; no
// value for a word of which any byte cannot be read. In the library it reads
// the caller's stack; in tests it is an array.
template <class Words>
concept window_words = requires(Words& words, std::uint32_t index) {
  { words[index] } -> std::convertible_to<std::optional<std::uint32_t>>;
};

// Writes the header and above + below + 1 window lines; counts whose sum is
// negative give the header alone. Offsets and addresses wrap modulo 2^32,
// as the processor's address arithmetic does. A word that cannot be read
// shows as ????????.
template <text_sink Sink, window_words Words>
void format_stack_dump(Sink& sink, std::int32_t number, std::uint32_t ebp, std::uint32_t esp,
                       std::int32_t above, std::int32_t below, Words&& words) {
  sink.print(stack_format, number, ebp, esp);
  std::int64_t lines = std::int64_t{above} + below + 1;
  std::uint32_t k = static_cast<std::uint32_t>(above);
  for (std::uint32_t index = 0; index < lines; ++index, --k) {
    auto offset = static_cast<std::int32_t>(4 * k);
    std::optional<std::uint32_t> word = words[index];
    if (word) {
      sink.print(stack_line_format, offset, ebp + 4 * k, *word);
    } else {
      sink.print(stack_unreadable_line_format, offset, ebp + 4 * k);
    }
  }
}
