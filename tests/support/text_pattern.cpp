/*
 * Matching runs in two stages. The pattern is first split into pieces and its placeholders are
 * checked, so a mistake in it is reported before the text is looked at. The pieces are then walked
 * in order with one position in the text that only moves forward. Reading a field and repeating a
 * captured one go through the same printing function, which keeps both to one idea of a format.
 * Pieces hold views into the pattern, which must therefore outlive them, and the capture map
 * carries values from a field to its later uses.
 */
#include "text_pattern.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "text.h"

namespace kit_test {

namespace {

struct field_format {
  char kind = 0;          // 'X', 'x', 'd' or '.'
  std::size_t width = 0;  // XN and .N: how many characters
};

// The number must fill the rest of the name, so "X8z" is refused, as are a width of 0 and one that
// overflows.
std::optional<field_format> format_named(std::string_view name) {
  if (name == "x" || name == "d") return field_format{name[0], 0};
  if (name.size() < 2 || (name[0] != 'X' && name[0] != '.')) return std::nullopt;
  std::size_t width = 0;
  auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), width);
  if (error != std::errc() || end != name.data() + name.size() || width == 0) return std::nullopt;
  // Sixteen digits fill 64 bits. The shift and the buffer in printed() both rely on this limit.
  if (name[0] == 'X' && width > 16) return std::nullopt;
  return field_format{name[0], width};
}

std::string described(field_format format) {
  switch (format.kind) {
    case 'X':
      return std::to_string(format.width) + " upper-case hexadecimal digits";
    case 'x':
      return "lower-case hexadecimal digits as %x prints them";
    case 'd':
      return "a decimal number as %d prints it";
    default:
      return std::to_string(format.width) + " characters before the line end";
  }
}

std::string printed(field_format format, std::uint64_t value) {
  // The longest result is "-9223372036854775808", 20 characters and the terminator.
  char text[24];
  switch (format.kind) {
    case 'X': {
      // Keeps the low 4 * width bits: for X2, 0x100 & 0xFF prints "00". Width 16 has to skip the
      // mask, because shifting a 64-bit value by 64 is undefined.
      std::uint64_t low = format.width == 16 ? value : value & ((std::uint64_t{1} << (4 * format.width)) - 1);
      std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(format.width),
                    static_cast<unsigned long long>(low));
      break;
    }
    case 'x':
      std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
      break;
    default:
      // Negative numbers are held modulo 2^64, and the cast brings the sign back: 2^64 - 1 prints
      // as "-1".
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  }
  return text;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Returns the position after the run, not its length from `from`. A run that starts behind a minus
// sign thus counts the sign too: "-17 " from 1 gives 3.
template <class Predicate>
std::size_t run_length(std::string_view text, std::size_t from, Predicate is_part) {
  std::size_t end = from;
  while (end < text.size() && is_part(text[end])) ++end;
  return end;
}

struct field {
  std::size_t length = 0;
  std::uint64_t value = 0;
};

// The field printed in `format` at the start of `rest`, if there is one.
std::optional<field> read_field(field_format format, std::string_view rest) {
  std::size_t length = 0;
  switch (format.kind) {
    case '.':
      // The size is tested first because substr would silently cut a short text to what is there.
      if (rest.size() < format.width || rest.substr(0, format.width).find('\n') != rest.npos)
        return std::nullopt;
      return field{format.width, 0};
    case 'X':
      // Looks at no more than the width, so that a hexadecimal digit after the field is left to
      // the next piece: X2 on "0A0B" takes "0A".
      length = run_length(rest.substr(0, format.width), 0, is_upper_hex);
      if (length != format.width) return std::nullopt;
      break;
    case 'x':
      length = run_length(rest, 0, is_lower_hex);
      break;
    default:
      // A lone "-" gets length 1 here and is refused below, when from_chars finds no digits.
      length = run_length(rest, rest.starts_with('-') ? 1 : 0, is_decimal);
  }
  std::string_view digits = rest.substr(0, length);
  std::uint64_t value = 0;
  std::from_chars_result read{};
  // Read as signed, so the range is that of a 64-bit signed integer: 9223372036854775808 is
  // refused although it would fit in `value`.
  if (format.kind == 'd') {
    std::int64_t signed_value = 0;
    read = std::from_chars(digits.data(), digits.data() + digits.size(), signed_value);
    value = static_cast<std::uint64_t>(signed_value);
  } else {
    read = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  }
  // Only what printf prints: no leading zero, no "-0", nothing too long for 64 bits.
  if (length == 0 || read.ec != std::errc() || printed(format, value) != digits) return std::nullopt;
  return field{length, value};
}

bool is_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  return !name.empty() && letter(name[0]) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || is_decimal(c); });
}

std::optional<std::uint64_t> offset_of(std::string_view digits) {
  int base = 10;
  // from_chars does not take a "0x" prefix itself. "0x" alone leaves no digits and is refused
  // below.
  if (digits.starts_with("0x")) digits.remove_prefix(2), base = 16;
  std::uint64_t value = 0;
  // For an unsigned type from_chars accepts no sign, so "[[A+-4]]" is a bad number.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct piece {
  enum kind_t { literal, field, use } kind = literal;
  std::size_t at = 0;            // where it starts in the pattern
  std::string_view source;       // as the pattern writes it
  std::string_view format_name;  // field: its format as the pattern writes it
  field_format format;           // field: how its value is printed
  std::string name;              // field: the name it captures, if any; use: the name it repeats
  std::uint64_t offset = 0;      // use: added to the name's value
};

// The line of `text` that holds position `at`, its number and where it starts.
struct line_at {
  std::size_t number = 1;
  std::size_t start = 0;
  std::string_view line;
};

line_at line_of(std::string_view text, std::size_t at) {
  line_at found;
  std::string_view before = text.substr(0, at);
  found.number = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  // The search starts before `at`, so a line feed belongs to the line it ends: in "ab\ncd",
  // position 2 is on line "ab" and position 3 starts "cd". At 0, at - 1 would wrap and search the
  // whole text.
  found.start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  // Without a further line feed the count is huge, and substr cuts it at the end of the text.
  found.line = text.substr(found.start, text.find('\n', at) - found.start);
  return found;
}

// The bytes up to the first line feed, that included.
std::string_view to_line_end(std::string_view bytes) {
  std::size_t end = bytes.find('\n');
  return end == bytes.npos ? bytes : bytes.substr(0, end + 1);
}

// Bytes in double quotes with C escapes, on one line.
std::string in_quotes(std::string_view bytes) {
  std::string shown = escaped(bytes);
  std::erase(shown, '\n');
  return '"' + shown + '"';
}

// What the text holds from `at` to the end of its line, line feed included.
std::string found_at(std::string_view text, std::size_t at) {
  if (at == text.size()) return "the end of the text";
  return in_quotes(to_line_end(text.substr(at)));
}

std::string pattern_line(std::string_view pattern, std::size_t at) {
  line_at line = line_of(pattern, at);
  return "pattern line " + std::to_string(line.number) + ": " + in_quotes(line.line);
}

// `at` is a position in the pattern, from which the message finds the line to show.
struct pattern_error {
  std::size_t at;
  std::string what;
};

// Splits the pattern into literals and placeholders and checks every
// placeholder, with the names in `defined` known beforehand.
std::variant<std::vector<piece>, pattern_error> parsed(std::string_view pattern,
                                                       std::set<std::string> defined) {
  std::vector<piece> pieces;
  std::size_t at = 0;
  while (at < pattern.size()) {
    // npos is the largest value, so the minimum is the nearer opening, or npos when neither
    // follows.
    std::size_t open = std::min(pattern.find("[[", at), pattern.find("{{", at));
    if (open != at) {
      std::size_t end = std::min(open, pattern.size());
      piece literal;
      literal.at = at;
      literal.source = pattern.substr(at, end - at);
      pieces.push_back(literal);
      at = end;
      continue;
    }
    bool captures = pattern[at] == '[';
    std::string_view close = captures ? "]]" : "}}";
    std::size_t end = pattern.find(close, at + 2);
    // A closing mark on a later line does not count, which keeps a placeholder from swallowing the
    // lines between.
    if (end == pattern.npos || pattern.substr(at, end - at).find('\n') != pattern.npos) {
      return pattern_error{
          at, in_quotes(pattern.substr(at, 2)) + " without " + in_quotes(close) + " on its line"};
    }
    piece p;
    // Square brackets count as a use until a colon shows that they define a name.
    p.kind = captures ? piece::use : piece::field;
    p.at = at;
    p.source = pattern.substr(at, end + 2 - at);
    std::string source(p.source);
    std::string_view inside = pattern.substr(at + 2, end - at - 2);
    std::string_view format_name = inside;
    std::size_t colon = inside.find(':');
    // In braces a colon stays part of the format name, so "{{A:X8}}" is an unknown format.
    if (captures && colon != inside.npos) {
      p.kind = piece::field;
      p.name = inside.substr(0, colon);
      format_name = inside.substr(colon + 1);
    }
    if (p.kind == piece::field) {
      auto format = format_named(format_name);
      if (!format) return pattern_error{at, "unknown format " + in_quotes(format_name) + " in " + source};
      p.format_name = format_name;
      p.format = *format;
      if (captures && !is_name(p.name)) return pattern_error{at, "bad name in " + source};
      if (captures && p.format.kind == '.') {
        return pattern_error{at, source + " captures nothing: " + in_quotes(format_name) + " has no value"};
      }
      // The insertion both tests and records the name. As the set grows in pattern order, a use
      // ahead of its definition is still unknown, and a name from an earlier part cannot be
      // defined again.
      if (captures && !defined.insert(p.name).second) {
        return pattern_error{at, source + " defines " + p.name + " again"};
      }
    } else {
      std::size_t sign = inside.find_first_of("+-");
      // Without a sign, `sign` is npos and the name is all that is inside.
      p.name = inside.substr(0, sign);
      if (sign != inside.npos) {
        auto offset = offset_of(inside.substr(sign + 1));
        if (!offset) return pattern_error{at, "bad number in " + source};
        // Subtraction is stored as addition modulo 2^64: "-4" becomes 2^64 - 4, and adding it to 2
        // gives 2^64 - 2, which X8 prints as FFFFFFFE.
        p.offset = inside[sign] == '+' ? *offset : 0 - *offset;
      }
      if (!is_name(p.name)) return pattern_error{at, "bad name in " + source};
      if (!defined.contains(p.name)) {
        return pattern_error{at,
                             source + " uses " + p.name + " before any [[" + p.name + ":FMT]] defines it"};
      }
    }
    pieces.push_back(p);
    at = end + 2;
  }
  return pieces;
}

// Lists names in the map's order, not the pattern's. The format is used without a test, so each
// entry must hold one that format_named accepts; those stored by matching have passed it in
// parsed().
std::string captured_so_far(const pattern_captures& captures) {
  std::string list;
  for (const auto& [name, captured] : captures) {
    list += (list.empty() ? "captured: " : ", ") + name + " = " +
            printed(*format_named(captured.format), captured.value);
  }
  return list;
}

}  // namespace

testing::AssertionResult matches_pattern(std::string_view pattern, std::string_view text) {
  // Starts empty, so this pattern can use only names that it defines itself.
  pattern_captures captures;
  return matches_pattern(pattern, text, captures);
}

testing::AssertionResult matches_pattern(std::string_view pattern, std::string_view text,
                                         pattern_captures& captures) {
  std::set<std::string> defined;
  for (const auto& entry : captures) defined.insert(entry.first);
  auto pieces = parsed(pattern, std::move(defined));
  // Returns before anything is captured, so the caller's map is unchanged by a faulty pattern.
  if (auto* error = std::get_if<pattern_error>(&pieces)) {
    return testing::AssertionFailure() << "pattern error at " << pattern_line(pattern, error->at) << "\n"
                                       << error->what;
  }

  std::size_t t = 0;
  // Holds `t` by reference and reports where it stands at the call, so `t` must be moved to the
  // point of failure first.
  auto no_match = [&](std::size_t pattern_at, const std::string& expected) {
    line_at line = line_of(text, t);
    return testing::AssertionFailure() << "the text does not match the pattern\n"
                                       << pattern_line(pattern, pattern_at) << "\n"
                                       << "text line " << line.number << ": " << in_quotes(line.line) << "\n"
                                       << "from text column " << t - line.start + 1 << " on, " << expected
                                       << ", found " << found_at(text, t) << "\n"
                                       << captured_so_far(captures);
  };
  for (const piece& p : std::get<std::vector<piece>>(pieces)) {
    std::string_view rest = text.substr(t);
    switch (p.kind) {
      case piece::literal: {
        // With both ends given, mismatch also stops where the text runs out.
        auto differs = std::mismatch(p.source.begin(), p.source.end(), rest.begin(), rest.end()).first;
        std::size_t same = static_cast<std::size_t>(differs - p.source.begin());
        // Moves before the test so that a failure points at the first differing byte: "abc\n"
        // against "abd\n" gives 2 equal bytes and column 3.
        t += same;
        if (same != p.source.size()) {
          return no_match(p.at + same, "expected " + in_quotes(to_line_end(p.source.substr(same))));
        }
        break;
      }
      case piece::field: {
        auto found = read_field(p.format, rest);
        if (!found) return no_match(p.at, std::string(p.source) + " expects " + described(p.format));
        // Stored at once, since a later piece on the same line may use it and a failure message
        // lists it.
        if (!p.name.empty()) captures[p.name] = {found->value, std::string(p.format_name)};
        t += found->length;
        break;
      }
      case piece::use: {
        // The name is found because parsed() let through only uses of names known beforehand or
        // defined by an earlier piece.
        const captured_value& captured = captures.find(p.name)->second;
        std::string expected = printed(*format_named(captured.format), captured.value + p.offset);
        // A prefix is enough here. If "ff" is expected and the text has "ff0", the "0" is left for
        // the next piece or the final check to refuse.
        if (!rest.starts_with(expected)) {
          return no_match(p.at, std::string(p.source) + " expects " + in_quotes(expected));
        }
        t += expected.size();
        break;
      }
    }
  }
  // Text left over is a mismatch too; the pattern's end is given as the place, so its last line is
  // shown.
  if (t != text.size()) return no_match(pattern.size(), "the pattern ends");
  return testing::AssertionSuccess();
}

}  // namespace kit_test
