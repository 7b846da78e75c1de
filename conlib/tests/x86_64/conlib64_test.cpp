// conlib64 at work in x86-64 programs written in NASM: the console routines'
// conversions and text, and the dumps' text for known registers, code
// addresses, stack words, memory and vector registers.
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

// What console_probe prints before it reads: its own printf and the
// library's text in the order in which they were produced; then print_int of
// -1, the most negative and the largest 64-bit numbers and 0xFFFFFFFF; then
// print_char of 0x141.
const std::string console_prefix =
    "caller 1|100% of %lld %s|caller 2|\n-1\n-9223372036854775808\n9223372036854775807\n4294967295\nA\n";

TEST(Console, ReadsIntegersThenCharacters) {
  struct console_case {
    const char* input;
    std::string printed;  // eight read_int results, then read_char results up to -1
  };
  const console_case cases[] = {
      {"0x1A 0X1a\n017 08 -17\n\n  \t+5 -0x10\n",
       lf_lines({"26", "26", "15", "0", "8", "-17", "5", "-16", "10", "-1"})},
      // Nothing converted: 0, and the input stays for the next read.
      {"x 5", lf_lines({"0", "0", "0", "0", "0", "0", "0", "0", "120", "32", "53", "-1"})},
      {"", lf_lines({"0", "0", "0", "0", "0", "0", "0", "0", "-1"})},
      // 64 bits: 0xFFFFFFFF is a positive number; beyond the 64-bit range
      // the C library's nearest value.
      {"0xFFFFFFFF -1 9223372036854775807 -9223372036854775808 0x7FFFFFFFFFFFFFFF 0xFFFFFFFFFFFFFFFF "
       "99999999999999999999 -99999999999999999999\n\xff",
       lf_lines({"4294967295", "-1", "9223372036854775807", "-9223372036854775808", "9223372036854775807",
                 "9223372036854775807", "9223372036854775807", "-9223372036854775808", "10", "255", "-1"})},
  };
  for (const auto& c : cases) {
    auto result = kit_test::run({CONLIB64_CONSOLE_PROBE_PATH}, c.input);
    EXPECT_EQ(escaped(result.output), escaped(console_prefix + c.printed)) << "input " << escaped(c.input);
    EXPECT_EQ(result.status, 0);
  }
}

// The known registers of the dump probe, with the dump number, RSP, RIP and
// the flags (the text after "FLAGS = ") given.
std::string known_registers_dump64(const std::string& number, const std::string& rsp, const std::string& rip,
                                   const std::string& flags) {
  return lf_lines(
      {"Register Dump # " + number,
       "RAX = 0123456789ABCDEF RBX = 1111111111111111 RCX = 2222222222222222 RDX = 3333333333333333",
       "RSI = 4444444444444444 RDI = 5555555555555555 RBP = 6666666666666666 RSP = " + rsp,
       "R8  = 8888888888888888 R9  = 9999999999999999 R10 = AAAAAAAAAAAAAAAA R11 = BBBBBBBBBBBBBBBB",
       "R12 = CCCCCCCCCCCCCCCC R13 = DDDDDDDDDDDDDDDD R14 = EEEEEEEEEEEEEEEE R15 = FEDCBA9876543210",
       "RIP = " + rip + " FLAGS = " + flags});
}

// The probe's dumps. What only the run knows (where the code and data were
// loaded, where the stack was) is captured where a dump first shows it, and
// the probe's last line repeats it from the addresses of its labels and
// cells.
TEST(Dumps, CaptureTheCallersState) {
  auto result = kit_test::run({CONLIB64_DUMP_PROBE_PATH}, "");
  ASSERT_EQ(result.status, 0);
  std::string pattern =
      known_registers_dump64("1", "[[RSP:X16]]", "[[REGS_PUSH:X16]]", "0ED7 OF DF SF ZF AF PF CF") +
      known_registers_dump64("-1", "[[RSP]]", "[[SHORT_RIP:X16]]", "0202                     ") +
      // RBP at the middle quad word of the window.
      lf_lines({"Stack Dump # 2", "RBP = [[MIDDLE:X16]] RSP = [[RSP]]",
                " +16  [[MIDDLE+16]]  5555555555555555", "  +8  [[MIDDLE+8]]  4444444444444444",
                "  +0  [[MIDDLE]]  3333333333333333", "  -8  [[MIDDLE-8]]  2222222222222222",
                " -16  [[MIDDLE-16]]  1111111111111111"}) +
      // The probe pushed one quad word before this dump, which reaches below
      // RSP into the dump's own pushes: its counts, number and return address.
      lf_lines({"Stack Dump # -3", "RBP = [[RSP-8]] RSP = [[RSP-8]]", "  +0  [[RSP-8]]  000000000BADF00D",
                "  -8  [[RSP-16]]  0000000000000000", " -16  [[RSP-24]]  0000000000000004",
                " -24  [[RSP-32]]  FFFFFFFFFFFFFFFD", " -32  [[RSP-40]]  [[STACK_RETURN:X16]]"}) +
      // The rows from the 16-byte boundary 4 bytes below the label.
      hello_world_dump("[[ADDRESS:X16]]", "[[ADDRESS-4]]", "[[ADDRESS+12]]") +
      lf_lines({"Memory Dump # -5 Address = [[CLASSES:X16]]",
                "[[CLASSES-8]] 00 1F 20 22 3F 7E 7F 80 FF 25 0A 61 5A 30 5C 25 \"?? \"?~???%?aZ0\\%\""}) +
      one_zero_pi_infinity_dump +
      lf_lines({"SSE Dump # 6 MXCSR = 3FA0",
                "XMM0  = 00000000 00000000 00000000 3F800000  ss 1  sd 5.263544247e-315",
                "XMM1  = 01234567 89ABCDEF 3FE55555 55555555  ss 1.466015469e+13  sd 0.6666666667",
                "XMM2  = 00000000 00000000 00000000 C0200000  ss -2.5  sd 1.592532974e-314",
                "XMM3  = 00000000 00000000 FFF00000 00000000  ss 0  sd -inf",
                "XMM4  = 00000000 00000000 7FF80000 FFC00000  ss -nan  sd nan",
                "XMM5  = 00000000 00000000 00000000 00000001  ss 1.401298464e-45  sd 4.940656458e-324",
                "XMM6  = A5A5A5A5 00000006 40180000 00000000  ss 0  sd 6",
                "XMM7  = A5A5A5A5 00000007 401C0000 00000000  ss 0  sd 7",
                "XMM8  = A5A5A5A5 00000008 40200000 00000000  ss 0  sd 8",
                "XMM9  = A5A5A5A5 00000009 40220000 00000000  ss 0  sd 9",
                "XMM10 = A5A5A5A5 0000000A 40240000 00000000  ss 0  sd 10",
                "XMM11 = A5A5A5A5 0000000B 40260000 00000000  ss 0  sd 11",
                "XMM12 = A5A5A5A5 0000000C 40280000 00000000  ss 0  sd 12",
                "XMM13 = A5A5A5A5 0000000D 402A0000 00000000  ss 0  sd 13",
                "XMM14 = A5A5A5A5 0000000E 402C0000 00000000  ss 0  sd 14",
                "XMM15 = A5A5A5A5 0000000F 402E0000 00000000  ss 0  sd 15"}) +
      // The 2-byte push's RIP, the return address minus 10, lies 3 bytes
      // before the push.
      "facts [[REGS_PUSH]] [[RSP]] [[SHORT_RIP+3]] [[MIDDLE-16]] [[RSP-8]] [[STACK_RETURN]] [[ADDRESS-4]] "
      "[[CLASSES-8]]\n";
  EXPECT_TRUE(matches_pattern(pattern, result.output));
}

// Memory that cannot be read shows as question marks, and the program goes
// on: through a pipe, its own line before the dumps is there, and so is the
// one after them.
TEST(Dumps, UnreadableMemoryShowsAsQuestionMarks) {
  const std::string hole_word = "????????????????";
  auto result = kit_test::run({CONLIB64_UNREADABLE_PROBE_PATH}, "");
  EXPECT_EQ(escaped(result.output),
            escaped(lf_lines({
                "before the dumps",
                "Memory Dump # 1 Address = 0000000030000FF0",
                "0000000030000FF0 72 6F 77 20 62 65 66 6F 72 65 20 68 6F 6C 65 21 \"row before hole!\"",
                "0000000030001000" + unreadable_row,
                "Memory Dump # 2 Address = 0000000030001008",
                "0000000030001000" + unreadable_row,
                "Memory Dump # 3 Address = 0000000030001FF0",
                "0000000030001FF0" + unreadable_row,
                "0000000030002000 72 6F 77 20 61 66 74 65 72 20 68 6F 6C 65 2E 2E \"row after hole..\"",
                "Stack Dump # 4",
                "RBP = 0000000000000000 RSP = 0000000030012000",
                "  +8  0000000000000008  " + hole_word,
                "  +0  0000000000000000  " + hole_word,
                "  -8  FFFFFFFFFFFFFFF8  " + hole_word,
                "Stack Dump # 5",
                "RBP = 0000000030000FF8 RSP = 0000000030012000",
                " +16  0000000030001008  " + hole_word,
                "  +8  0000000030001000  " + hole_word,
                "  +0  0000000030000FF8  21656C6F68206572",
                "  -8  0000000030000FF0  6F66656220776F72",
                "Stack Dump # 6",
                "RBP = 0000000030000FFC RSP = 0000000030012000",
                "  +8  0000000030001004  " + hole_word,
                "  +0  0000000030000FFC  " + hole_word,
                "  -8  0000000030000FF4  682065726F666562",
                "after the dumps",
            })));
  EXPECT_EQ(result.status, 0);
}

TEST(Example, Sumdump64RunsWithEveryRoutine) {
  auto result = kit_test::run({SUMDUMP64_PATH}, "17\n25\n  x\n");
  const std::string row_bytes = any_row_bytes();
  std::string pattern = lf_lines({
                            "Entre com um inteiro: Entre com outro inteiro: A soma e 42",
                            "Register Dump # 1",
                            "RAX = 000000000000002A RBX = 000000000000002A RCX = {{X16}} RDX = {{X16}}",
                            "RSI = {{X16}} RDI = {{X16}} RBP = [[RBP:X16]] RSP = [[RSP:X16]]",
                            "R8  = {{X16}} R9  = {{X16}} R10 = {{X16}} R11 = {{X16}}",
                            "R12 = {{X16}} R13 = {{X16}} R14 = {{X16}} R15 = {{X16}}",
                            "RIP = {{X16}} FLAGS = 0202                     ",
                            "Stack Dump # 2",
                            "RBP = [[RBP]] RSP = [[RSP]]",
                            "  +8  [[RBP+8]]  {{X16}}",
                            "  +0  [[RBP]]  {{X16}}",
                            "  -8  [[RBP-8]]  0000000000000011",
                            " -16  [[RBP-16]]  0000000000000019",
                            " -24  [[RSP]]  {{X16}}",
                            "Memory Dump # 3 Address = {{X16}}",
                            "[[ROW:X16]]" + row_bytes,
                            "[[ROW+16]]" + row_bytes,
                        }) +
                        sumdump_math_dump +
                        lf_lines({
                            "SSE Dump # 5 MXCSR = 1F80",
                            "XMM0  = {{X8}} {{X8}} 40450000 00000000  ss 0  sd 42",
                            "XMM1  = {{X8}} {{X8}} 40390000 00000000  ss 0  sd 25",
                        });
  // XMM2 to XMM15 hold what the C library left in them; their lines come
  // before the last prompt.
  std::string_view output = result.output;
  auto xmm2 = output.find("XMM2  = ");
  ASSERT_NE(xmm2, output.npos) << escaped(output);
  EXPECT_TRUE(matches_pattern(pattern, output.substr(0, xmm2)));
  std::string_view rest = output.substr(xmm2);
  for (int i = 2; i < 16; ++i) {
    std::string name = "XMM" + std::to_string(i) + (i < 10 ? "  = " : " = ");
    EXPECT_EQ(rest.substr(0, name.size()), name) << escaped(rest);
    rest.remove_prefix(rest.find('\n') + 1);
  }
  EXPECT_EQ(escaped(rest), escaped("Entre com um caractere: O caractere foi x\n"));
  EXPECT_EQ(result.status, 0);
}

}  // namespace
