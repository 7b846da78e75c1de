// Building expected texts and showing texts plainly in failure messages.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kit_test {

// The lines joined, each followed by "\r\n".
std::string crlf_lines(std::initializer_list<std::string_view> lines);

// The lines joined, each followed by "\n".
std::string lf_lines(std::initializer_list<std::string_view> lines);

// Bytes shown with C escapes, so that a failing comparison shows CR, LF and
// binary bytes plainly.
std::string escaped(std::string_view bytes);

}  // namespace kit_test
