// Compares a text that holds values which change from run to run, such as
// addresses and positions, with a pattern: the expected text, with
// placeholders where those values stand.
//
//   {{FMT}}        any value printed in FMT
//   [[NAME:FMT]]   a value printed in FMT, captured as NAME
//   [[NAME]]       exactly what FMT, NAME's format, prints for NAME's value
//   [[NAME+K]]     the same for NAME's value plus K
//   [[NAME-K]]     the same for NAME's value minus K
//
// FMT says how printf printed the value:
//   XN   exactly N upper-case hexadecimal digits (N from 1 to 16), as %.8X
//        prints a 32-bit value for X8 and %.2X a byte for X2
//   x    lower-case hexadecimal as %x prints it: no leading zero but in "0"
//   d    signed decimal as %d prints it
//   .N   any N characters but a line feed; only in {{ }}, as it has no value
// K is decimal, or hexadecimal after "0x". Arithmetic is modulo 2^64, and XN
// keeps the low N digits: [[A-4]] with A = 00000002 (X8) is FFFFFFFE.
//
// A name is made of letters, digits and underscores, starts with a letter or
// an underscore, and is defined once, before it is used. The text matches
// when the whole of it matches the whole pattern. A placeholder takes its
// fixed width, or the longest run of its characters, and never tries a
// shorter one: "{{x}}a" matches no text. A pattern cannot hold "[[" or "{{"
// as literal text; the texts the tests compare never do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kit_test {

struct captured_value {
  std::uint64_t value = 0;
  std::string format;  // as the pattern wrote it: "X8", "x", "d"
};

using pattern_captures = std::map<std::string, captured_value, std::less<>>;

// Success when `text` matches `pattern`. A failure shows the pattern line
// and the text line where matching stopped, what the pattern expected there
// and what the text holds, and the values captured so far; a mistake in the
// pattern itself (a use of an undefined name, an unknown format) is reported
// as a pattern error whatever the text.
testing::AssertionResult matches_pattern(std::string_view pattern, std::string_view text);

// The same, for a text that comes in parts: the names in `captures` (from
// the earlier parts) may be used, and what this pattern captures is added,
// up to where matching stopped.
testing::AssertionResult matches_pattern(std::string_view pattern, std::string_view text,
                                         pattern_captures& captures);

}  // namespace kit_test
