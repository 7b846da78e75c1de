// The library at work in 32-bit programs, run through the kit's runner: the
// console routines' conversions and text, and the dumps' text for known
// registers, code addresses and stack words.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "expected_dumps.h"
#include "program_run.h"
#include "text.h"
#include "text_pattern.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;
using kit_test::matches_pattern;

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
      // Beyond the 32-bit range: the C library's nearest value, so all ones
      // are typed as -1, not 0xFFFFFFFF.
      {"0xFFFFFFFF 4294967296 -2147483649 -1 -0x80000000 99999999999 3 4",
       lf_lines(
           {"2147483647", "2147483647", "-2147483648", "-1", "-2147483648", "2147483647", "3", "4", "-1"})},
  };
  for (const auto& c : cases) {
    auto result = run32(CONLIB32_CONSOLE_PROBE_PATH, c.input);
    EXPECT_EQ(escaped(result.output), escaped(console_prefix + c.printed)) << "input " << escaped(c.input);
    EXPECT_EQ(result.status, 0);
  }
}

// The probe's dumps. What only the run knows (where the code and data were
// loaded, where the stack was) is captured where a dump first shows it, and
// the probe's last line repeats it from the addresses of its labels and
// cells.
TEST(Dumps, CaptureTheCallersState) {
  auto result = run32(CONLIB32_DUMP_PROBE_PATH, "");
  ASSERT_EQ(result.status, 0);
  std::string pattern =
      known_registers_dump("1", "[[ESP:X8]]", "[[REGS_PUSH:X8]]", "0ED7 OF DF SF ZF AF PF CF") +
      known_registers_dump("-1", "[[ESP]]", "[[SHORT_EIP:X8]]", "0202                     ") +
      // EBP at the middle word of the window.
      lf_lines({"Stack Dump # 2", "EBP = [[MIDDLE:X8]] ESP = [[ESP]]", "  +8  [[MIDDLE+8]]  55555555",
                "  +4  [[MIDDLE+4]]  44444444", "  +0  [[MIDDLE]]  33333333", "  -4  [[MIDDLE-4]]  22222222",
                "  -8  [[MIDDLE-8]]  11111111"}) +
      // The probe pushed one word before this dump, which reaches below ESP
      // into the dump's own pushes: its number, counts and return address.
      lf_lines({"Stack Dump # -3", "EBP = [[ESP-4]] ESP = [[ESP-4]]", "  +0  [[ESP-4]]  CAFEF00D",
                "  -4  [[ESP-8]]  00000000", "  -8  [[ESP-12]]  00000004", " -12  [[ESP-16]]  FFFFFFFD",
                " -16  [[ESP-20]]  [[STACK_RETURN:X8]]"}) +
      // The rows from the 16-byte boundary 4 bytes below the address.
      hello_world_dump("[[ADDRESS:X8]]", "[[ADDRESS-4]]", "[[ADDRESS+12]]") + one_zero_pi_infinity_dump +
      // Rounding toward zero: the dump still rounds to nearest (toward zero,
      // pi would print as 3.141592653); the division left its precision flag
      // (0x20) in the status word.
      lf_lines({"Math Coprocessor Dump # 6 Control Word = 0F7F Status Word = 2820", "ST0: 3.141592654",
                "ST1: 0", "ST2: 0.3333333333", "ST3: Empty", "ST4: Empty", "ST5: Empty", "ST6: Empty",
                "ST7: Empty"}) +
      // The 2-byte push's EIP, the return address minus 10, lies 3 bytes
      // before the push.
      "facts [[REGS_PUSH]] [[ESP]] [[SHORT_EIP+3]] [[MIDDLE-8]] [[ESP-4]] [[STACK_RETURN]] [[ADDRESS-4]]\n";
  EXPECT_TRUE(matches_pattern(pattern, result.output));
}

// An unmasked exception left pending by the caller: the dump does not raise
// it but shows it (ES, bit 7, and the zero-divide flag, bit 2, in the status
// word) and leaves it pending for the caller's next waiting instruction.
TEST(Dumps, PendingExceptionStaysPending) {
  auto result = run32(CONLIB32_PENDING_PROBE_PATH, "");
  ASSERT_EQ(result.status, 0) << escaped(result.output);
  std::string_view output = result.output;
  auto status_at = output.rfind("status ");
  ASSERT_NE(status_at, output.npos) << escaped(output);
  kit_test::pattern_captures status;
  EXPECT_TRUE(matches_pattern("Math Coprocessor Dump # 7 Control Word = 037B Status Word = [[BEFORE:X4]]\n",
                              output.substr(0, output.find('\n') + 1), status));
  EXPECT_TRUE(matches_pattern("status [[BEFORE]] [[BEFORE]]\n", output.substr(status_at), status));
  EXPECT_EQ(status["BEFORE"].value & 0x84u, 0x84u);
}

TEST(Example, SumdumpRunsWithEveryRoutine) {
  auto result = run32(SUMDUMP_PATH, "17\n25\n  x\n");
  const std::string row_bytes = any_row_bytes();
  std::string pattern = lf_lines({
                            "Entre com um inteiro: Entre com outro inteiro: A soma e 42",
                            "Register Dump # 1",
                            "EAX = 0000002A EBX = 0000002A ECX = {{X8}} EDX = {{X8}}",
                            "ESI = {{X8}} EDI = {{X8}} EBP = [[EBP:X8]] ESP = [[ESP:X8]]",
                            "EIP = {{X8}} FLAGS = 0202                     ",
                            "Stack Dump # 2",
                            "EBP = [[EBP]] ESP = [[ESP]]",
                            "  +4  [[EBP+4]]  {{X8}}",
                            "  +0  [[EBP]]  {{X8}}",
                            "  -4  [[EBP-4]]  00000011",
                            "  -8  [[EBP-8]]  00000019",
                            " -12  [[ESP]]  {{X8}}",
                            "Memory Dump # 3 Address = {{X8}}",
                            "[[ROW:X8]]" + row_bytes,
                            "[[ROW+16]]" + row_bytes,
                        }) +
                        sumdump_math_dump +
                        lf_lines({
                            "Entre com um caractere: O caractere foi x",
                        });
  EXPECT_TRUE(matches_pattern(pattern, result.output));
  EXPECT_EQ(result.status, 0);
}

// Memory that cannot be read shows as question marks, and the program goes
// on: through a pipe, its own line before the dumps is there, and so is the
// one after them.
TEST(Dumps, UnreadableMemoryShowsAsQuestionMarks) {
  auto result = run32(CONLIB32_UNREADABLE_PROBE_PATH, "");
  EXPECT_EQ(escaped(result.output),
            escaped(lf_lines({
                "before the dumps",
                "Memory Dump # 1 Address = 30000FF0",
                "30000FF0 72 6F 77 20 62 65 66 6F 72 65 20 68 6F 6C 65 21 \"row before hole!\"",
                "30001000" + unreadable_row,
                "Memory Dump # 2 Address = 30001008",
                "30001000" + unreadable_row,
                "Memory Dump # 3 Address = 30001FF0",
                "30001FF0" + unreadable_row,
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
