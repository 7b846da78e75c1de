// conlib64's SSE dump, to the byte, from given register values.
#include "sse_dump.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "string_sink.h"
#include "text.h"

namespace {

using kit_test::escaped;

// A register that holds the double words d3 (bits 127 to 96) to d0.
void set_xmm(sse_request& request, int index, std::uint32_t d3, std::uint32_t d2, std::uint32_t d1,
             std::uint32_t d0) {
  // The array runs from d0 up because x86 is little-endian: bits 31 to 0 of a register lie at its
  // lowest address.
  const std::uint32_t dwords[4] = {d0, d1, d2, d3};
  std::memcpy(request.xmm[index], dwords, sizeof dwords);
}

std::string dump(const sse_request& request) {
  string_sink sink;
  format_sse_dump(sink, request);
  return sink.text;
}

// The line of one register: its double words, then its low lanes as ss and sd.
TEST(SseDump, RegisterLines) {
  struct line_case {
    const char* what;
    std::uint32_t d3, d2, d1, d0;
    const char* line;
  };
  // The bits are 0x3FE5555555555555, which the table splits into d1 = 3FE55555 and d0 = 55555555.
  // The ss column reads that same d0 as a single, hence 1.466015469e+13.
  const std::uint64_t two_thirds = std::bit_cast<std::uint64_t>(2.0 / 3.0);
  // The sd value takes d1 and d0 together, so a single alone in d0 also shows up as a tiny
  // denormal double: 0x3F800000 times 2^-1074 is about 5.26e-315.
  const line_case cases[] = {
      {"1.0f in the low lane", 0, 0, 0, 0x3F800000,
       "XMM0  = 00000000 00000000 00000000 3F800000  ss 1  sd 5.263544247e-315"},
      {"a double", 0x01234567, 0x89ABCDEF, static_cast<std::uint32_t>(two_thirds >> 32),
       static_cast<std::uint32_t>(two_thirds),
       "XMM0  = 01234567 89ABCDEF 3FE55555 55555555  ss 1.466015469e+13  sd 0.6666666667"},
      {"zeros", 0, 0, 0, 0, "XMM0  = 00000000 00000000 00000000 00000000  ss 0  sd 0"},
      {"a negative zero double", 0, 0, 0x80000000, 0,
       "XMM0  = 00000000 00000000 80000000 00000000  ss 0  sd -0"},
      {"a negative zero single", 0, 0, 0, 0x80000000,
       "XMM0  = 00000000 00000000 00000000 80000000  ss -0  sd 1.060997895e-314"},
      {"an infinite double", 0, 0, 0xFFF00000, 0,
       "XMM0  = 00000000 00000000 FFF00000 00000000  ss 0  sd -inf"},
      {"an infinite single", 0, 0, 0, 0x7F800000,
       "XMM0  = 00000000 00000000 00000000 7F800000  ss inf  sd 1.056853372e-314"},
      {"NaNs", 0, 0, 0x7FF80000, 0xFFC00000, "XMM0  = 00000000 00000000 7FF80000 FFC00000  ss -nan  sd nan"},
      {"a signalling single NaN widens to a NaN", 0, 0, 0, 0x7F800001,
       "XMM0  = 00000000 00000000 00000000 7F800001  ss nan  sd 1.056853373e-314"},
      {"a denormal single", 0, 0, 0, 0x00000001,
       "XMM0  = 00000000 00000000 00000000 00000001  ss 1.401298464e-45  sd 4.940656458e-324"},
      {"pi in both lanes", 0x400921FB, 0x54442D18, 0x40490FDB, 0x40490FDB,
       "XMM0  = 400921FB 54442D18 40490FDB 40490FDB  ss 3.141592741  sd 50.12387851"},
  };
  for (const auto& c : cases) {
    sse_request request{1, 0x1F80, {}};
    set_xmm(request, 0, c.d3, c.d2, c.d1, c.d0);
    std::string text = dump(request);
    // Skips the header line, so that the text up to the next newline is XMM0's line. Without any
    // newline, npos + 1 wraps to 0 and the whole text is compared, which still fails.
    std::string first = text.substr(text.find('\n') + 1);
    EXPECT_EQ(escaped(first.substr(0, first.find('\n'))), escaped(c.line)) << c.what;
  }
}

// Register i holds the double i + 1 in its low quad word: its high double
// word, in the table, and a low double word of 0.
TEST(SseDump, HeaderAndSixteenRegistersInOrder) {
  // Whole numbers from 1 to 16 need only the top few fraction bits, so the low double word stays
  // 0: 3.0 is 0x40080000 00000000.
  const std::uint32_t high_words[xmm_registers] = {
      0x3FF00000, 0x40000000, 0x40080000, 0x40100000, 0x40140000, 0x40180000, 0x401C0000, 0x40200000,
      0x40220000, 0x40240000, 0x40260000, 0x40280000, 0x402A0000, 0x402C0000, 0x402E0000, 0x40300000};
  sse_request request{-3, 0x9FC0, {}};
  std::string expected = "SSE Dump # -3 MXCSR = 9FC0\n";
  for (int i = 0; i < xmm_registers; ++i) {
    // The top double word carries the register's index, CAFE000A for XMM10, so registers printed
    // in the wrong order or from the wrong slot show up even apart from their sd values.
    set_xmm(request, i, 0xCAFE0000u + static_cast<std::uint32_t>(i), 0, high_words[i], 0);
    char line[100];
    std::snprintf(line, sizeof line, "XMM%d%s = CAFE%.4X 00000000 %.8X 00000000  ss 0  sd %d\n", i,
                  i < 10 ? " " : "", i, high_words[i], i + 1);
    expected += line;
  }
  EXPECT_EQ(escaped(dump(request)), escaped(expected));
  // The most negative number has the longest decimal form, 20 characters with its sign. The 40
  // compared characters are the 11 before it, those 20 and the 9 of " MXCSR = ".
  EXPECT_EQ(dump(sse_request{std::numeric_limits<long long>::min(), 0, {}}).substr(0, 40),
            "SSE Dump # -9223372036854775808 MXCSR = ");
}

}  // namespace
