// `./kit debug` on a learner's sources, driven by gdb's own batch mode: the
// lines of each session that matter, for a 32-bit and a 64-bit program, and
// for a 32-bit one under qemu-i386's gdb stub (the test's .qemu copy).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "case_name.h"
#include "kit_workspace.h"
#include "text.h"
#include "text_pattern.h"

namespace {

using kit_test::escaped;
using source = kit_test::source_file;

// Known values in the first four registers, then a library call at line 9,
// then input read and printed back.
const source debug32 = {"debug32.asm", R"(%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        mov     eax, 0x11111111
        mov     ebx, 0x22222222
        mov     ecx, 0x33333333
        call    print_int
        call    print_nl
        call    read_int
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
)"};

const source debug64 = {"debug64.asm", R"(%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        mov     rax, 0x1111111111111111
        mov     rbx, 0x2222222222222222
        mov     rcx, 0x3333333333333333
        call    print_int
        call    print_nl
        call    read_int
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
)"};

struct session {
  std::string name;
  std::vector<std::string> commands;  // gdb's, each given with -ex
  // What the session must show, in this order. Words in capitals stand for
  // the program's: SOURCE for its name, NUMBER for the number it prints
  // first, REGISTERS for its registers at the call.
  std::vector<std::string> shows;
};

void PrintTo(const session& s, std::ostream* out) { *out << s.name; }

// In each session the program starts stopped at main (line 5), with 21 as
// its input.
const session sessions[] = {
    // "step" at a library call goes to the next line, as "next" does.
    {"step_over_a_library_call",
     {"next 3", "step", "step"},
     {"main () at SOURCE:5", "\n8\t", "\n9\t        call    print_int", "\n10\t        call    print_nl"}},
    // A backtrace from the routine's first instruction, from after its
    // pushes, and from its C++ half reaches main at the call.
    {"backtrace_at_the_first_instruction",
     {"break *print_int", "continue", "bt"},
     {"\n#0  ", " in print_int ()\n#1  ", " in main () at SOURCE:9\n"}},
    {"backtrace_after_the_pushes",
     {"break *print_int", "continue", "stepi 2", "bt"},
     {"\n#0  ", " in print_int ()\n#1  ", " in main () at SOURCE:9\n"}},
    {"backtrace_in_the_cpp_half",
     {"break do_print_int", "continue", "bt"},
     {"\n#0  do_print_int", "\n#1  ", " in print_int ()\n#2  ", " in main () at SOURCE:9\n"}},
    // finish, from the routine or from its C++ half, returns to the line
    // after the call with the registers as they were; single steps inside
    // leave no trap behind.
    {"finish_from_the_routine",
     {"tbreak *print_int", "continue", "stepi 5", "finish", "regs", "continue"},
     {"main () at SOURCE:10\n", "REGISTERS", "NUMBER\n21\n", "exited normally"}},
    {"finish_from_the_cpp_half",
     {"tbreak do_print_int", "continue", "finish", "finish", "regs"},
     {" in print_int ()\n", "main () at SOURCE:10\n", "REGISTERS"}},
    // Input given to the kit reaches the program.
    {"input_reaches_the_program", {"continue"}, {"NUMBER\n21\n", "exited normally"}},
};

struct program {
  source file;
  std::string number;
  std::string registers;
};

const program debug32_program = {debug32, "286331153", "EAX = 11111111 EBX = 22222222 ECX = 33333333 EDX = "};
const program debug64_program = {
    debug64, "1229782938247303441",
    "RAX = 1111111111111111 RBX = 2222222222222222 RCX = 3333333333333333 RDX = "};

class KitDebug : public testing::TestWithParam<session> {
 protected:
  // Runs the session on the program and checks that it shows what it must,
  // in order.
  static void check(const program& p) {
    kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
    workspace.write(p.file);
    std::vector<std::string> args = {"debug", p.file.path, "--", "-batch"};
    for (const auto& command : GetParam().commands) {
      args.push_back("-ex");
      args.push_back(command);
    }
    const auto result = workspace.kit(args, "21\n");
    const std::string shown = result.output + result.errors;
    std::size_t from = 0;
    for (std::string expected : GetParam().shows) {
      for (const auto& [word, value] : {std::pair<std::string, std::string>{"SOURCE", p.file.path},
                                        {"NUMBER", p.number},
                                        {"REGISTERS", p.registers}}) {
        if (auto at = expected.find(word); at != std::string::npos) expected.replace(at, word.size(), value);
      }
      const auto at = shown.find(expected, from);
      EXPECT_NE(at, std::string::npos) << "no " << escaped(expected) << " after byte " << from << " of\n"
                                       << escaped(shown);
      if (at != std::string::npos) from = at + expected.size();
    }
    EXPECT_EQ(result.status, 0) << escaped(shown);
  }
};

TEST_P(KitDebug, ThirtyTwoBitProgram) { check(debug32_program); }
TEST_P(KitDebug, SixtyFourBitProgram) { check(debug64_program); }

INSTANTIATE_TEST_SUITE_P(Sessions, KitDebug, testing::ValuesIn(sessions), kit_test::case_name{});

// regs lays the registers out as the register dump does.
TEST(KitDebugRegs, LayoutOfTheRegisterDump) {
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
  const struct {
    const source& file;
    std::string pattern;
  } cases[] = {
      {debug32, kit_test::lf_lines({"EAX = {{X8}} EBX = {{X8}} ECX = {{X8}} EDX = {{X8}}",
                                    "ESI = {{X8}} EDI = {{X8}} EBP = {{X8}} ESP = {{X8}}",
                                    "EIP = {{X8}} FLAGS = 0246          ZF    PF   "})},
      {debug64, kit_test::lf_lines({"RAX = {{X16}} RBX = {{X16}} RCX = {{X16}} RDX = {{X16}}",
                                    "RSI = {{X16}} RDI = {{X16}} RBP = {{X16}} RSP = {{X16}}",
                                    "R8  = {{X16}} R9  = {{X16}} R10 = {{X16}} R11 = {{X16}}",
                                    "R12 = {{X16}} R13 = {{X16}} R14 = {{X16}} R15 = {{X16}}",
                                    "RIP = {{X16}} FLAGS = 0246          ZF    PF   "})},
  };
  for (const auto& c : cases) {
    workspace.write(c.file);
    // Between two markers, so that only regs's lines are compared.
    const auto result = workspace.kit({"debug", c.file.path, "--", "-batch", "-ex", "echo <regs>\\n", "-ex",
                                       "regs", "-ex", "echo </regs>\\n"});
    const std::string& shown = result.output;
    const auto begin = shown.find("<regs>\n");
    const auto end = shown.find("</regs>");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << escaped(shown + result.errors);
    EXPECT_TRUE(kit_test::matches_pattern(c.pattern, shown.substr(begin + 7, end - begin - 7)));
  }
}

}  // namespace
