/*
 * Builds texts with chosen line ends and turns bytes into printable text for comparison.
 */
#include "text.h"

#include <cstdio>

namespace kit_test {

namespace {

// The last line gets its end too; no lines give an empty text.
std::string joined(std::initializer_list<std::string_view> lines, std::string_view end) {
  std::string text;
  for (auto line : lines) {
    text += line;
    text += end;
  }
  return text;
}

}  // namespace

std::string crlf_lines(std::initializer_list<std::string_view> lines) { return joined(lines, "\r\n"); }

std::string lf_lines(std::initializer_list<std::string_view> lines) { return joined(lines, "\n"); }

std::string escaped(std::string_view bytes) {
  std::string text;
  // Unsigned, so that byte 0x80 prints as \x80 and not as a sign-extended negative number.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        // The escape is followed by a real line break, keeping the shown text in lines.
        text += "\\n\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        if (c >= 32 && c < 127) {
          text += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          text += hex;
        }
    }
  }
  return text;
}

}  // namespace kit_test
