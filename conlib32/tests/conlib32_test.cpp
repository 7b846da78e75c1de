// The library at work in 32-bit programs, run through the kit's runner: the
// console routines' conversions and text, and the dumps' text for known
// registers, code addresses and stack words.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "program_run.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;

kit_test::run_result run32(const char* program, std::string_view input) {
  return kit_test::run({RUN32_PATH, program}, input);
}

// What console_probe prints before it reads: its own printf and the
// library's text in the order in which they were produced; then print_int of
// -1, 0x80000000 and 0; then print_char of 0x141.
const std::string console_prefix = "caller 1|100% of %d %s|caller 2|\n-1\n-2147483648\n0\nA\n";

TEST(Console, ReadsIntegersThenCharacters) {
  struct console_case {
    const char* input;
    std::string printed;  // eight read_int results, then read_char results up to -1
  };
  const console_case cases[] = {
      {"0x1A 0X1a\n017 08 -17\n\n  \t+5 -0x10\n",
       lf_lines({"26", "26", "15", "0", "8", "-17", "5", "-16", "10", "-1"})},
      // The line end after a number stays for read_char.
      {"1 2 3 4 5 6 7 42\nz", lf_lines({"1", "2", "3", "4", "5", "6", "7", "42", "10", "122", "-1"})},
      // Nothing converted: 0, and the input stays for the next read.
      {"x 5", lf_lines({"0", "0", "0", "0", "0", "0", "0", "0", "120", "32", "53", "-1"})},
      {"9 y", lf_lines({"9", "0", "0", "0", "0", "0", "0", "0", "121", "-1"})},
      {"", lf_lines({"0", "0", "0", "0", "0", "0", "0", "0", "-1"})},
      {"2147483647 -2147483648 0 -0 00 0x0 1 2\n\xff",
       lf_lines({"2147483647", "-2147483648", "0", "0", "0", "0", "1", "2", "10", "255", "-1"})},
  };
  for (const auto& c : cases) {
    auto result = run32(CONLIB32_CONSOLE_PROBE_PATH, c.input);
    EXPECT_EQ(escaped(result.output), escaped(console_prefix + c.printed)) << "input " << escaped(c.input);
    EXPECT_EQ(result.status, 0);
  }
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%.8X", value);
  return text;
}

TEST(Dumps, CaptureTheCallersState) {
  auto result = run32(CONLIB32_DUMP_PROBE_PATH, "");
  ASSERT_EQ(result.status, 0);
  auto facts_at = result.output.rfind("facts ");
  ASSERT_NE(facts_at, std::string::npos) << escaped(result.output);
  unsigned regs_push, regs_esp, short_push, window, low_ebp, stack_return, memory;
  ASSERT_EQ(std::sscanf(result.output.c_str() + facts_at, "facts %X %X %X %X %X %X %X", &regs_push, &regs_esp,
                        &short_push, &window, &low_ebp, &stack_return, &memory),
            7);
  EXPECT_EQ(low_ebp, regs_esp - 4);  // the probe pushed one word before its last dump

  std::string registers = lf_lines({"EAX = 01234567 EBX = 89ABCDEF ECX = FEDCBA98 EDX = 76543210",
                                    "ESI = 0BADF00D EDI = DEADBEEF EBP = 13579BDF ESP = " + hex8(regs_esp)});
  std::string expected =
      "Register Dump # 1\n" + registers + "EIP = " + hex8(regs_push) +
      " FLAGS = 0ED7 OF DF SF ZF AF PF CF\n" + "Register Dump # -1\n" + registers +
      "EIP = " + hex8(short_push - 3) + " FLAGS = 0202" + std::string(21, ' ') + "\n" +
      lf_lines({"Stack Dump # 2", "EBP = " + hex8(window + 8) + " ESP = " + hex8(regs_esp),
                "  +8  " + hex8(window + 16) + "  55555555", "  +4  " + hex8(window + 12) + "  44444444",
                "  +0  " + hex8(window + 8) + "  33333333", "  -4  " + hex8(window + 4) + "  22222222",
                "  -8  " + hex8(window) + "  11111111"}) +
      lf_lines({"Stack Dump # -3", "EBP = " + hex8(low_ebp) + " ESP = " + hex8(low_ebp),
                "  +0  " + hex8(low_ebp) + "  CAFEF00D", "  -4  " + hex8(low_ebp - 4) + "  00000000",
                "  -8  " + hex8(low_ebp - 8) + "  00000004", " -12  " + hex8(low_ebp - 12) + "  FFFFFFFD",
                " -16  " + hex8(low_ebp - 16) + "  " + hex8(stack_return)}) +
      lf_lines(
          {"Memory Dump # 3 Address = " + hex8(memory + 4),
           hex8(memory) + " 00 00 00 00 48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 \"????Hello, world\"",
           hex8(memory + 16) + " 21 0A 00 7F 41 42 FF 80 20 7E 1F 22 3F 00 00 00 \"!???AB?? ~?\"????\""}) +
      lf_lines({"Math Coprocessor Dump # 5 Control Word = 037F Status Word = 2000", "ST0: Invalid ST",
                "ST1: 3.141592654", "ST2: 0", "ST3: 1", "ST4: Empty", "ST5: Empty", "ST6: Empty",
                "ST7: Empty"}) +
      // Rounding toward zero: the dump still rounds to nearest (toward zero,
      // pi would print as 3.141592653); the division left its precision flag
      // (0x20) in the status word.
      lf_lines({"Math Coprocessor Dump # 6 Control Word = 0F7F Status Word = 2820", "ST0: 3.141592654",
                "ST1: 0", "ST2: 0.3333333333", "ST3: Empty", "ST4: Empty", "ST5: Empty", "ST6: Empty",
                "ST7: Empty"});
  EXPECT_EQ(escaped(result.output.substr(0, facts_at)), escaped(expected));
}

// An unmasked exception left pending by the caller: the dump does not raise
// it but shows it (ES, bit 7, and the zero-divide flag, bit 2, in the status
// word) and leaves it pending for the caller's next waiting instruction.
TEST(Dumps, PendingExceptionStaysPending) {
  auto result = run32(CONLIB32_PENDING_PROBE_PATH, "");
  ASSERT_EQ(result.status, 0) << escaped(result.output);
  auto status_at = result.output.rfind("status ");
  ASSERT_NE(status_at, std::string::npos) << escaped(result.output);
  unsigned before = 0, after = 0;
  ASSERT_EQ(std::sscanf(result.output.c_str() + status_at, "status %X %X", &before, &after), 2);
  EXPECT_EQ(before & 0x84u, 0x84u);
  EXPECT_EQ(after, before);
  std::string header =
      "Math Coprocessor Dump # 7 Control Word = 037B Status Word = " + hex8(before).substr(4);
  EXPECT_EQ(result.output.substr(0, header.size() + 1), header + "\n") << escaped(result.output);
}

// Whether `text` is `pattern` with each '?' standing for one upper-case
// hexadecimal digit and each '*' for any one character: for the parts of a
// dump that differ from run to run or from one linker to another.
bool matches(std::string_view pattern, std::string_view text) {
  if (pattern.size() != text.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    bool hex_digit = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
    if (pattern[i] == '*') continue;
    if (pattern[i] == '?' ? !hex_digit : pattern[i] != text[i]) return false;
  }
  return true;
}

TEST(Example, SumdumpRunsWithEveryRoutine) {
  auto result = run32(SUMDUMP_PATH, "17\n25\n  x\n");
  const std::string row = "???????? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? \"****************\"";
  std::string pattern = lf_lines({
      "Entre com um inteiro: Entre com outro inteiro: A soma e 42",
      "Register Dump # 1",
      "EAX = 0000002A EBX = 0000002A ECX = ???????? EDX = ????????",
      "ESI = ???????? EDI = ???????? EBP = ???????? ESP = ????????",
      "EIP = ???????? FLAGS = 0202                     ",
      "Stack Dump # 2",
      "EBP = ???????? ESP = ????????",
      "  +4  ????????  ????????",
      "  +0  ????????  ????????",
      "  -4  ????????  00000011",
      "  -8  ????????  00000019",
      " -12  ????????  ????????",
      "Memory Dump # 3 Address = ????????",
      row,
      row,
      "Math Coprocessor Dump # 4 Control Word = 037F Status Word = 3020",
      "ST0: 1.470588235",
      "ST1: 17",
      "ST2: Empty",
      "ST3: Empty",
      "ST4: Empty",
      "ST5: Empty",
      "ST6: Empty",
      "ST7: Empty",
      "Entre com um caractere: O caractere foi x",
  });
  EXPECT_TRUE(matches(pattern, result.output)) << escaped(result.output);
  EXPECT_EQ(result.status, 0);
}

// Memory that cannot be read shows as question marks, and the program goes
// on: through a pipe, its own line before the dumps is there, and so is the
// one after them.
TEST(Dumps, UnreadableMemoryShowsAsQuestionMarks) {
  const std::string hole_row = " ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? \"????????????????\"";
  auto result = run32(CONLIB32_UNREADABLE_PROBE_PATH, "");
  EXPECT_EQ(escaped(result.output),
            escaped(lf_lines({
                "before the dumps",
                "Memory Dump # 1 Address = 30000FF0",
                "30000FF0 72 6F 77 20 62 65 66 6F 72 65 20 68 6F 6C 65 21 \"row before hole!\"",
                "30001000" + hole_row,
                "Memory Dump # 2 Address = 30001008",
                "30001000" + hole_row,
                "Memory Dump # 3 Address = 30001FF0",
                "30001FF0" + hole_row,
                "30002000 72 6F 77 20 61 66 74 65 72 20 68 6F 6C 65 2E 2E \"row after hole..\"",
                "Stack Dump # 4",
                "EBP = 00000000 ESP = 30012000",
                "  +4  00000004  ????????",
                "  +0  00000000  ????????",
                "  -4  FFFFFFFC  ????????",
                "Stack Dump # 5",
                "EBP = 30000FFC ESP = 30012000",
                "  +8  30001004  ????????",
                "  +4  30001000  ????????",
                "  +0  30000FFC  21656C6F",
                "  -4  30000FF8  68206572",
                "Stack Dump # 6",
                "EBP = 30000FFE ESP = 30012000",
                "  +4  30001002  ????????",
                "  +0  30000FFE  ????????",
                "  -4  30000FFA  6C6F6820",
                "after the dumps",
            })));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
