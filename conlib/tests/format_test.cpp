// The formatting layer, natively: the register and stack dumps' exact text,
// and what the entry layer reads from a routine's frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "expected_dumps.h"
#include "reg_dump.h"
#include "stack_dump.h"
#include "string_sink.h"
#include "text.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;

// Sixteen digits and the terminating null fill the seventeen chars exactly. The conversion is the
// one in width64::stack_format, so the text can stand for RBP in an expected header.
std::string hex16(unsigned long long value) {
  char text[17];
  std::snprintf(text, sizeof text, "%.16llX", value);
  return text;
}

// A fresh sink for each call, so the returned text is one dump and nothing from an earlier one.
std::string reg_dump(const reg_snapshot& regs) {
  string_sink sink;
  format_reg_dump(sink, regs);
  return sink.text;
}

// The vector holds plain words, so each converts to an optional that has a value and the
// unreadable line is never taken here. It must hold at least above + below + 1 words, highest
// address first, because operator[] does not check the index; it may be empty when that sum is not
// positive.
std::string stack_dump(std::int32_t number, std::uint32_t ebp, std::uint32_t esp, std::int32_t above,
                       std::int32_t below, const std::vector<std::uint32_t>& words) {
  string_sink sink;
  format_stack_dump(sink, stack_request<width32>{number, ebp, esp, above, below}, words);
  return sink.text;
}

// The register values of the worked example, with a given number and flags.
reg_snapshot example_regs(std::int32_t number, std::uint32_t flags) {
  // The initialiser is positional: number, EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, EIP, flags, the
  // order that snapshot_regs uses too.
  return {number, 0x00000005, 0x0804A024, 0xBFFFF6E4, 0x00000001, 0,
          0,      0xBFFFF6C8, 0xBFFFF6C0, 0x080483F1, flags};
}

TEST(RegDump, WorkedExample) {
  EXPECT_EQ(
      escaped(reg_dump(example_regs(1, 0x246))),
      escaped(lf_lines({"Register Dump # 1", "EAX = 00000005 EBX = 0804A024 ECX = BFFFF6E4 EDX = 00000001",
                        "ESI = 00000000 EDI = 00000000 EBP = BFFFF6C8 ESP = BFFFF6C0",
                        "EIP = 080483F1 FLAGS = 0246          ZF    PF   "})));
}

TEST(RegDump, EveryRegisterInItsPlace) {
  // Nearly every value differs from the others, so two registers exchanged in the snapshot or in
  // the text would change the result. The flags 0202 set none of the seven named bits, which
  // leaves 21 spaces: three columns for each name.
  reg_snapshot regs{-1,         0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210, 0x0BADF00D,
                    0xDEADBEEF, 0x13579BDF, 0xFFFFFFFC, 0x00000000, 0x0202};
  EXPECT_EQ(escaped(reg_dump(regs)),
            escaped(known_registers_dump("-1", "FFFFFFFC", "00000000", "0202                     ")));
}

// A clear flag leaves three spaces in place of its name, so the names after it keep their columns.
// The word itself has at least four digits and grows when higher bits are set, which moves the
// names to the right.
TEST(RegDump, FlagsWordAndFlagTexts) {
  struct flags_case {
    std::uint32_t flags;
    const char* line;  // the fourth line, from FLAGS on
  };
  // 0ED7 sets all seven named flags; 0490 is 0400 + 0080 + 0010, so DF, SF and AF. The last three
  // cases set bits above the low sixteen, which must appear in the number but add no name.
  const flags_case cases[] = {
      {0x00000202, "FLAGS = 0202                     \n"},
      {0x00000ED7, "FLAGS = 0ED7 OF DF SF ZF AF PF CF\n"},
      {0x00000001, "FLAGS = 0001                   CF\n"},
      {0x00000800, "FLAGS = 0800 OF                  \n"},
      {0x00000490, "FLAGS = 0490    DF SF    AF      \n"},
      {0x00000044, "FLAGS = 0044          ZF    PF   \n"},
      {0x00040202, "FLAGS = 40202                     \n"},
      {0x00200ED7, "FLAGS = 200ED7 OF DF SF ZF AF PF CF\n"},
      {0xFFFFFFFF, "FLAGS = FFFFFFFF OF DF SF ZF AF PF CF\n"},
  };
  for (const auto& c : cases) {
    std::string text = reg_dump(example_regs(1, c.flags));
    // Runs to the end of the dump, so the comparison also fails if anything follows the flags
    // line.
    std::string last = text.substr(text.rfind("FLAGS"));
    EXPECT_EQ(escaped(last), escaped(c.line)) << "flags " << std::hex << c.flags;
  }
}

TEST(RegDump, DumpNumberInSignedDecimal) {
  // The lowest value is written as a subtraction because 2147483648 alone does not fit an int.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "Register Dump # 0\n"},
      {-1, "Register Dump # -1\n"},
      {2147483647, "Register Dump # 2147483647\n"},
      {-2147483647 - 1, "Register Dump # -2147483648\n"},
  };
  for (const auto& [number, header] : cases) {
    // If the dump had no newline, npos + 1 would be 0 and the empty text would fail the
    // comparison.
    std::string text = reg_dump(example_regs(number, 0x202));
    EXPECT_EQ(escaped(text.substr(0, text.find('\n') + 1)), escaped(header));
  }
}

TEST(StackDump, WorkedExample) {
  // Above 2 and below 1 make 2 + 1 + 1 = 4 lines, with k running 2, 1, 0, -1 and offsets +8 to -4.
  // The first address is BFFFF6C8 + 8 = BFFFF6D0.
  EXPECT_EQ(escaped(stack_dump(2, 0xBFFFF6C8, 0xBFFFF6C0, 2, 1, {0x00000001, 0xB7E45113, 0, 5})),
            escaped(lf_lines({"Stack Dump # 2", "EBP = BFFFF6C8 ESP = BFFFF6C0", "  +8  BFFFF6D0  00000001",
                              "  +4  BFFFF6CC  B7E45113", "  +0  BFFFF6C8  00000000",
                              "  -4  BFFFF6C4  00000005"})));
}

TEST(StackDump, WindowLines) {
  struct window_case {
    std::int32_t above, below;
    std::uint32_t ebp;
    std::vector<std::uint32_t> words;
    std::string lines;  // from the second header line on
  };
  // A negative count moves the window off the frame pointer: -2 and 5 give 4 lines, from -8 to
  // -20, and 2 and -1 give 2 lines that stop at +4. With above = -2, k is FFFFFFFE; times 4 it
  // wraps to FFFFFFF8, which prints as -8. The offset +1000 is wider than its four columns and
  // pushes the rest of its line to the right.
  const window_case cases[] = {
      {0, 0, 0x1000, {0xCAFEF00D}, lf_lines({"EBP = 00001000 ESP = 00002000", "  +0  00001000  CAFEF00D"})},
      {-2,
       5,
       0x1000,
       {1, 2, 3, 4},
       lf_lines({"EBP = 00001000 ESP = 00002000", "  -8  00000FF8  00000001", " -12  00000FF4  00000002",
                 " -16  00000FF0  00000003", " -20  00000FEC  00000004"})},
      {250,
       -249,
       0x1000,
       {0xA, 0xB},
       lf_lines({"EBP = 00001000 ESP = 00002000", "+1000  000013E8  0000000A", "+996  000013E4  0000000B"})},
      {2,
       -1,
       0x1000,
       {7, 8},
       lf_lines({"EBP = 00001000 ESP = 00002000", "  +8  00001008  00000007", "  +4  00001004  00000008"})},
      // Addresses wrap modulo 2^32, in both directions.
      {0,
       2,
       0x4,
       {1, 2, 3},
       lf_lines({"EBP = 00000004 ESP = 00002000", "  +0  00000004  00000001", "  -4  00000000  00000002",
                 "  -8  FFFFFFFC  00000003"})},
      {1,
       0,
       0xFFFFFFFC,
       {1, 2},
       lf_lines({"EBP = FFFFFFFC ESP = 00002000", "  +4  00000000  00000001", "  +0  FFFFFFFC  00000002"})},
      // Counts whose sum is negative: no window line.
      {-1, 0, 0x1000, {}, "EBP = 00001000 ESP = 00002000\n"},
      {-3, 1, 0x1000, {}, "EBP = 00001000 ESP = 00002000\n"},
      {-2147483647 - 1, -2147483647 - 1, 0x1000, {}, "EBP = 00001000 ESP = 00002000\n"},
  };
  for (const auto& c : cases) {
    // The number and ESP are the same for every case, so only the EBP line and the window lines
    // vary.
    EXPECT_EQ(escaped(stack_dump(-7, c.ebp, 0x2000, c.above, c.below, c.words)),
              escaped("Stack Dump # -7\n" + c.lines))
        << "above " << c.above << ", below " << c.below;
  }
}

TEST(StackDump, UnreadableWordsShowQuestionMarks) {
  // Calls the formatter directly, since stack_dump takes only words that have a value. The
  // readable word between two unreadable ones shows that a gap does not end the dump, and each
  // line keeps its offset and address.
  std::vector<std::optional<std::uint32_t>> words = {std::nullopt, 0x12345678, std::nullopt};
  string_sink sink;
  format_stack_dump(sink, stack_request<width32>{3, 0x1000, 0x2000, 1, 1}, words);
  EXPECT_EQ(escaped(sink.text),
            escaped(lf_lines({"Stack Dump # 3", "EBP = 00001000 ESP = 00002000", "  +4  00001004  ????????",
                              "  +0  00001000  12345678", "  -4  00000FFC  ????????"})));
}

// conlib64's register dump: every register in its place, the flags as in
// conlib32's.
TEST(RegDump64, EveryRegisterInItsPlace) {
  // Positional as well, in the order of the printed text: number, RAX to RDX, RSI, RDI, RBP, RSP,
  // R8 to R15, RIP, flags.
  reg_snapshot64 regs{-1,
                      0x0123456789ABCDEF,
                      0x1111111111111111,
                      0x2222222222222222,
                      0x3333333333333333,
                      0x4444444444444444,
                      0x5555555555555555,
                      0x00007FFFFFFFE0F0,
                      0x00007FFFFFFFE0C8,
                      0x8888888888888888,
                      0x9999999999999999,
                      0xAAAAAAAAAAAAAAAA,
                      0xBBBBBBBBBBBBBBBB,
                      0xCCCCCCCCCCCCCCCC,
                      0xDDDDDDDDDDDDDDDD,
                      0xEEEEEEEEEEEEEEEE,
                      0xFEDCBA9876543210,
                      0x0000555555555156,
                      0x0246};
  string_sink sink;
  format_reg_dump(sink, regs);
  EXPECT_EQ(
      escaped(sink.text),
      escaped(lf_lines(
          {"Register Dump # -1",
           "RAX = 0123456789ABCDEF RBX = 1111111111111111 RCX = 2222222222222222 RDX = 3333333333333333",
           "RSI = 4444444444444444 RDI = 5555555555555555 RBP = 00007FFFFFFFE0F0 RSP = 00007FFFFFFFE0C8",
           "R8  = 8888888888888888 R9  = 9999999999999999 R10 = AAAAAAAAAAAAAAAA R11 = BBBBBBBBBBBBBBBB",
           "R12 = CCCCCCCCCCCCCCCC R13 = DDDDDDDDDDDDDDDD R14 = EEEEEEEEEEEEEEEE R15 = FEDCBA9876543210",
           "RIP = 0000555555555156 FLAGS = 0246          ZF    PF   "})));
}

TEST(RegDump64, FlagsAndNumbers) {
  struct case64 {
    long long number;
    unsigned long long flags;
    const char* first_line;
    const char* flags_text;  // the last line, from FLAGS on
  };
  // The numbers at both ends of the 64-bit range need the long long conversion. In 240C95 only ZF
  // of the seven named flags is clear, so the gap falls in the middle of the names.
  const case64 cases[] = {
      {0, 0x202, "Register Dump # 0\n", "FLAGS = 0202                     \n"},
      {9223372036854775807, 0xED7, "Register Dump # 9223372036854775807\n",
       "FLAGS = 0ED7 OF DF SF ZF AF PF CF\n"},
      {-9223372036854775807 - 1, 0x240C95, "Register Dump # -9223372036854775808\n",
       "FLAGS = 240C95 OF DF SF    AF PF CF\n"},
  };
  for (const auto& c : cases) {
    // Value-initialised, so the registers that a case does not set are zero rather than
    // indeterminate; only the first line and the flags are compared.
    reg_snapshot64 regs{};
    regs.number = c.number;
    regs.flags = c.flags;
    string_sink sink;
    format_reg_dump(sink, regs);
    EXPECT_EQ(escaped(sink.text.substr(0, sink.text.find('\n') + 1)), escaped(c.first_line));
    EXPECT_EQ(escaped(sink.text.substr(sink.text.rfind("FLAGS"))), escaped(c.flags_text));
  }
}

// The number -7 and RSP are fixed here and repeated in the header that WindowLines expects, so
// change both together. The vector needs above + below + 1 words, as in stack_dump.
std::string stack_dump64(long long above, long long below, unsigned long long rbp,
                         const std::vector<unsigned long long>& words) {
  string_sink sink;
  format_stack_dump(sink, stack_request<width64>{-7, rbp, 0x7FFFFFFFE000, above, below}, words);
  return sink.text;
}

// conlib64's stack dump: quad words, their offsets in bytes.
TEST(StackDump64, WindowLines) {
  struct window_case {
    long long above, below;
    unsigned long long rbp;
    std::vector<unsigned long long> words;
    std::string lines;  // after the header
  };
  // With 8-byte words, 125 above gives the offset +1000 and the address 1000 + 3E8 = 13E8 in
  // hexadecimal, and the next line is 8 lower, at +992. In the last case both counts are the
  // lowest number; window_lines returns 0 before adding them, so the sum never overflows.
  const window_case cases[] = {
      {2,
       1,
       0x7FFFFFFFE0F0,
       {0x1, 0x00007FFFF7DF118A, 0, 0x2A},
       lf_lines({" +16  00007FFFFFFFE100  0000000000000001", "  +8  00007FFFFFFFE0F8  00007FFFF7DF118A",
                 "  +0  00007FFFFFFFE0F0  0000000000000000", "  -8  00007FFFFFFFE0E8  000000000000002A"})},
      {125,
       -124,
       0x1000,
       {0xA, 0xB},
       lf_lines({"+1000  00000000000013E8  000000000000000A", "+992  00000000000013E0  000000000000000B"})},
      {-2,
       3,
       0x1000,
       {7, 8},
       lf_lines({" -16  0000000000000FF0  0000000000000007", " -24  0000000000000FE8  0000000000000008"})},
      // Addresses wrap around at 2^64.
      {0,
       1,
       0x0,
       {1, 2},
       lf_lines({"  +0  0000000000000000  0000000000000001", "  -8  FFFFFFFFFFFFFFF8  0000000000000002"})},
      // Counts whose sum is negative, even beyond the 64-bit range: no line.
      {-1, 0, 0x1000, {}, ""},
      {-9223372036854775807 - 1, -9223372036854775807 - 1, 0x1000, {}, ""},
  };
  for (const auto& c : cases) {
    // The header is built from the case's own RBP, so that the table lists window lines alone and
    // an empty string means a dump of just the header.
    EXPECT_EQ(
        escaped(stack_dump64(c.above, c.below, c.rbp, c.words)),
        escaped(lf_lines({"Stack Dump # -7", "RBP = " + hex16(c.rbp) + " RSP = 00007FFFFFFFE000"}) + c.lines))
        << "above " << c.above << ", below " << c.below;
  }
}

TEST(StackDump64, UnreadableWordsShowQuestionMarks) {
  // Sixteen question marks take the place of sixteen digits, so the line is as long as a readable
  // one. The second word lies at 1000 - 8 = FF8 in hexadecimal.
  std::vector<std::optional<unsigned long long>> words = {std::nullopt, 0x1234};
  string_sink sink;
  format_stack_dump(sink, stack_request<width64>{3, 0x1000, 0x2000, 0, 1}, words);
  EXPECT_EQ(escaped(sink.text),
            escaped(lf_lines({"Stack Dump # 3", "RBP = 0000000000001000 RSP = 0000000000002000",
                              "  +0  0000000000001000  ????????????????",
                              "  -8  0000000000000FF8  0000000000001234"})));
}

}  // namespace
