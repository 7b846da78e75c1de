// What `./kit run FILE.asm` says when a learner's program fails, and what
// `./kit build` says when it cannot be built as written: one faulty program
// per cause, 32- and 64-bit (the 32-bit ones each way the runner can start
// them here), against this build's libraries (KIT_BUILD_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "case_name.h"
#include "kit_workspace.h"
#include "text_pattern.h"

namespace {

using kit_test::kit_outcome;
using source = kit_test::source_file;

struct fault_case {
  std::string name;
  source program;
  std::string first_line;  // of the report: FILE:LINE: SIGNAL (what it means) ...
  std::string hint;        // how its hint line starts
  int status;
  std::string output = "";   // what the program printed before the fault
  std::string address = "";  // the report's address line, if it matters
  std::string line = "";     // a line that the report must hold, whole
};

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

const char* const segv = "SIGSEGV (segmentation fault: a memory access the program may not make)";

const fault_case fault_cases[] = {
    {"null_pointer64",
     {"null64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
      "        xor     ebx, ebx\n"
      "        mov     eax, [rbx+8]\n"
      "        ret\n"},
     std::string("null64.asm:6: ") + segv + " in main",
     "hint: null pointer: the address 0x8 is near 0, made from [rbx+0x8] with RBX = 0x0",
     139},
    {"null_pointer32",
     {"null32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n"
      "        xor     ebx, ebx\n"
      "        mov     eax, [ebx+8]\n"
      "        ret\n"},
     std::string("null32.asm:6: ") + segv + " in main",
     "hint: null pointer: the address 0x8 is near 0, made from [ebx+0x8] with EBX = 0x0",
     139},
    {"inside_the_kits_library64",
     {"text64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
      "        xor     ebx, ebx\n"
      "        mov     eax, 16\n"
      "        call    print_string\n"
      "        ret\n"},
     std::string("text64.asm:7: ") + segv + " in print_string of the kit's library, called here",
     "hint: null pointer: the address 0x10 is near 0",
     139,
     "",
     "",
     "your registers at the call to print_string, as the routine kept them on entry:\n"},
    {"inside_the_kits_library32",
     {"text32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n"
      "        xor     ebx, ebx\n"
      "        mov     eax, 16\n"
      "        call    print_string\n"
      "        ret\n"},
     std::string("text32.asm:7: ") + segv + " in print_string of the kit's library, called here",
     "hint: null pointer: the address 0x10 is near 0",
     139,
     "",
     "",
     "your registers at the call to print_string, as the routine kept them on entry:\n"},
    {"stack_alignment64",
     {"align64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nextern printf\n"
      "section .rodata\nformat: db \"%f\", 10, 0\nhalf:   dq 0.5\n"
      "section .text\nglobal main\nmain:\n"
      "        lea     rdi, [format]\n"
      "        movsd   xmm0, [half]\n"
      "        mov     eax, 1\n"
      "        call    printf wrt ..plt\n"
      "        xor     eax, eax\n"
      "        ret\n"},
     std::string("align64.asm:13: ") + segv + " in printf of the C library, called here",
     "hint: stack alignment: RSP was 0x",
     139},
    {"past_the_end64",
     {"noret64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
      "        mov     eax, 7\n"
      "        call    print_int\n"},
     "noret64.asm:6: SIGILL (illegal instruction) after the last instruction of main",
     "hint: execution ran past the end of main",
     132,
     "7"},
    {"past_the_end32",
     {"noret32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n"
      "        mov     eax, 7\n"
      "        call    print_int\n"},
     "noret32.asm:6: SIGILL (illegal instruction) after the last instruction of main",
     "hint: execution ran past the end of main",
     132,
     "7"},
    // A jump to a label after a routine's last instruction: the label.
    {"label_past_the_end64",
     {"done64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\n"
      "main:   mov     ecx, 3\n"
      "        call    count\n"
      "        ret\n"
      "count:  xor     eax, eax\n"
      ".next:  dec     ecx\n"
      "        jz      .done\n"
      "        inc     eax\n"
      "        jmp     .next\n"
      ".done:\n"},
     "done64.asm:12: SIGILL (illegal instruction) at .done, after the last instruction of count",
     "hint: a jump to .done went past the end of count",
     132},
    {"label_past_the_end32",
     {"done32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\n"
      "main:   mov     ecx, 3\n"
      "        call    count\n"
      "        ret\n"
      "count:  xor     eax, eax\n"
      ".next:  dec     ecx\n"
      "        jz      .done\n"
      "        inc     eax\n"
      "        jmp     .next\n"
      ".done:\n"},
     "done32.asm:12: SIGILL (illegal instruction) at .done, after the last instruction of count",
     "hint: a jump to .done went past the end of count",
     132},
    {"unbalanced_ret64",
     {"push64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
      "        push    5\n"
      "        xor     eax, eax\n"
      "        ret\n"},
     std::string("push64.asm:7: ") + segv + " at the ret of main",
     "hint: the ret of main jumped to 0x5, which is not code",
     139},
    {"unbalanced_ret32",
     {"push32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n"
      "        push    dword 5\n"
      "        xor     eax, eax\n"
      "        ret\n"},
     std::string("push32.asm:7: ") + segv + " at the ret of main",
     "hint: the ret of main jumped to 0x5, which is not code",
     139},
    {"division64",
     {"divide64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
      "        mov     eax, 10\n"
      "        xor     ecx, ecx\n"
      "        div     rcx\n"
      "        ret\n"},
     "divide64.asm:7: SIGFPE (division error) in main",
     "hint: division by zero: the divisor RCX is 0",
     136},
    {"division32",
     {"divide32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n"
      "        mov     eax, 10\n"
      "        mov     edx, 3\n"
      "        mov     ecx, 2\n"
      "        div     ecx\n"
      "        ret\n"},
     "divide32.asm:8: SIGFPE (division error) in main",
     "hint: division overflow: the quotient of EDX:EAX = 00000003:0000000A by ECX = 2 does not fit in EAX",
     136},
    // A divisor in memory: its value decides, and it is named as written.
    {"division_by_memory64",
     {"divmem64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nsection .data\ncount:  dq 0\nsection .text\nglobal main\n"
      "main:   mov     eax, 10\n"
      "        cqo\n"
      "        idiv    qword [count]\n"
      "        ret\n"},
     "divmem64.asm:9: SIGFPE (division error) in main",
     "hint: division by zero: the divisor qword [count] is 0",
     136},
    {"division_by_memory32",
     {"divmem32.asm",
      "%include \"conlib32.inc\"\nsection .bss\ncount:  resd 1\nsection .text\nglobal main\n"
      "main:   mov     eax, 10\n"
      "        cdq\n"
      "        idiv    dword [count]\n"
      "        ret\n"},
     "divmem32.asm:8: SIGFPE (division error) in main",
     "hint: division by zero: the divisor dword [count] is 0",
     136},
    {"division_overflow_by_memory32",
     {"divover32.asm",
      "%include \"conlib32.inc\"\nsection .data\ncount:  dd 2\nsection .text\nglobal main\n"
      "main:   mov     eax, 10\n"
      "        mov     edx, 3\n"
      "        div     dword [count]\n"
      "        ret\n"},
     "divover32.asm:8: SIGFPE (division error) in main",
     "hint: division overflow: the quotient of EDX:EAX = 00000003:0000000A by dword [count] = 2 does not fit "
     "in EAX",
     136},
    // A ret to data, or into a library's code: the ret that popped the
    // wrong word, and the label it went to.
    {"ret_into_data64",
     {"retdata64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nsection .rodata\nmsg:    db \"hello\", 0\nsection .text\n"
      "global main\nmain:\n"
      "        lea     rax, [msg]\n"
      "        push    rax\n"
      "        xor     eax, eax\n"
      "        ret\n"},
     std::string("retdata64.asm:11: ") + segv + " at the ret of main",
     "hint: the ret of main jumped to msg (0x",
     139},
    {"ret_into_data32",
     {"retdata32.asm",
      "%include \"conlib32.inc\"\nsection .rodata\nmsg:    db \"hello\", 0\nsection .text\n"
      "global main\nmain:\n"
      "        push    msg\n"
      "        xor     eax, eax\n"
      "        ret\n"},
     std::string("retdata32.asm:9: ") + segv + " at the ret of main",
     "hint: the ret of main jumped to msg (0x",
     139},
    {"ret_into_a_library64",
     {"retlib64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\n"
      "work:   push    rbp\n"
      "        mov     rbp, rsp\n"
      "        lea     rcx, [rel print_string]\n"
      "        push    rcx\n"
      "        mov     eax, 16\n"
      "        ret\n"
      "main:   call    work\n"
      "        ret\n"},
     std::string("retlib64.asm:9: ") + segv + " at the ret of work",
     "hint: the ret of work jumped to 0x",
     139},
    {"ret_into_a_library32",
     {"retlib32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\n"
      "work:   push    ebp\n"
      "        mov     ebp, esp\n"
      "        push    print_string\n"
      "        mov     eax, 16\n"
      "        ret\n"
      "main:   call    work\n"
      "        ret\n"},
     std::string("retlib32.asm:8: ") + segv + " at the ret of work",
     "hint: the ret of work jumped to 0x",
     139},
    // A call through a null pointer in memory: the call, not a ret.
    {"call_through_null64",
     {"table64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nsection .data\ntable:  dq 0\nsection .text\nglobal main\n"
      "main:   push    rbx\n"
      "        call    [table]\n"
      "        pop     rbx\n"
      "        ret\n"},
     std::string("table64.asm:8: ") + segv + " calling 0x0",
     "hint: the call here went to 0x0, which is not code (a null pointer)",
     139},
    {"call_through_null32",
     {"table32.asm",
      "%include \"conlib32.inc\"\nsection .data\ntable:  dd 0\nsection .text\nglobal main\n"
      "main:   push    ebx\n"
      "        call    [table]\n"
      "        pop     ebx\n"
      "        ret\n"},
     std::string("table32.asm:7: ") + segv + " calling 0x0",
     "hint: the call here went to 0x0, which is not code (a null pointer)",
     139},
    // A jump to a label of data: the label, where the source defines it.
    {"jump_into_data64",
     {"jmpdata64.asm",
      "%include \"conlib64.inc\"\nsection .data\nmsg:    db \"hello\", 0\nsection .text\nglobal main\n"
      "main:   jmp     msg\n"},
     std::string("jmpdata64.asm:3: ") + segv + " at msg, which is data",
     "hint: the program jumped to msg (0x",
     139},
    {"jump_into_data32",
     {"jmpdata32.asm",
      "%include \"conlib32.inc\"\nsection .data\nmsg:    db \"hello\", 0\nsection .text\nglobal main\n"
      "main:   jmp     msg\n"},
     std::string("jmpdata32.asm:3: ") + segv + " at msg, which is data",
     "hint: the program jumped to msg (0x",
     139},
    // The same facts natively and under qemu-i386, whose memory map differs:
    // the stack is full; code is executable.
    {"stack_full64",
     {"full64.asm",
      "%include \"conlib64.inc\"\nsection .text\nglobal main\n"
      "rec:    push    rax\n"
      "        call    rec\n"
      "main:   call    rec\n"
      "        ret\n"},
     std::string("full64.asm:4: ") + segv + " in rec",
     "hint: the stack is full",
     139,
     "",
     "(just below the stack: the stack is full)"},
    {"stack_full32",
     {"full32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\n"
      "rec:    push    eax\n"
      "        call    rec\n"
      "main:   call    rec\n"
      "        ret\n"},
     std::string("full32.asm:4: ") + segv + " in rec",
     "hint: the stack is full",
     139,
     "",
     "(just below the stack: the stack is full)"},
    {"write_to_code64",
     {"code64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nsection .text\nglobal main\n"
      "main:   mov     byte [main], 0\n"
      "        ret\n"},
     std::string("code64.asm:5: ") + segv + " in main",
     "",
     139,
     "",
     "readable, not writable, executable"},
    {"write_to_code32",
     {"code32.asm",
      "%include \"conlib32.inc\"\nsection .text\nglobal main\n"
      "main:   mov     byte [main], 0\n"
      "        ret\n"},
     std::string("code32.asm:4: ") + segv + " in main",
     "",
     139,
     "",
     "readable, not writable, executable"},
    // What the program printed is out before the report, its unfinished
    // last line too, though standard output is a pipe.
    {"printed_before_the_fault64",
     {"printed64.asm",
      "%include \"conlib64.inc\"\ndefault rel\nsection .rodata\nprompt: db \"Enter: \", 0\n"
      "section .text\nglobal main\nmain:\n"
      "        mov     eax, 1\n"
      "        call    print_int\n"
      "        call    print_nl\n"
      "        lea     rax, [prompt]\n"
      "        call    print_string\n"
      "        mov     eax, [0]\n"
      "        ret\n"},
     std::string("printed64.asm:13: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0",
     139,
     "1\nEnter: "},
    {"printed_before_the_fault32",
     {"printed32.asm",
      "%include \"conlib32.inc\"\nsection .rodata\nprompt: db \"Enter: \", 0\n"
      "section .text\nglobal main\nmain:\n"
      "        mov     eax, 1\n"
      "        call    print_int\n"
      "        call    print_nl\n"
      "        mov     eax, prompt\n"
      "        call    print_string\n"
      "        mov     eax, [0]\n"
      "        ret\n"},
     std::string("printed32.asm:12: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0",
     139,
     "1\nEnter: "},
    // A macro of the learner's used twice, the second time faulting: the
    // line that used it, then the macro's line.
    {"macro_used_twice64",
     {"macro64.asm",
      "%include \"conlib64.inc\"\n%macro  load 1\n        mov     rbx, %1\n        mov     rax, [rbx]\n"
      "%endmacro\nsection .text\nglobal main\nmain:   push    rbx\n"
      "        load    rsp\n"
      "        load    0\n"
      "        pop     rbx\n        ret\n"},
     std::string("macro64.asm:10: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0, made from [rbx] with RBX = 0x0",
     139,
     "",
     "",
     "in the macro load, at macro64.asm:4:\n"},
    {"macro_used_twice32",
     {"macro32.asm",
      "%include \"conlib32.inc\"\n%macro  load 1\n        mov     ebx, %1\n        mov     eax, [ebx]\n"
      "%endmacro\nsection .text\nglobal main\nmain:   push    ebx\n"
      "        load    esp\n"
      "        load    0\n"
      "        pop     ebx\n        ret\n"},
     std::string("macro32.asm:10: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0, made from [ebx] with EBX = 0x0",
     139,
     "",
     "",
     "in the macro load, at macro32.asm:4:\n"},
    // A body that repeats a line (times) hides which use faulted: the
    // macro's line, not a guess.
    {"macro_with_times64",
     {"times64.asm",
      "%include \"conlib64.inc\"\n%macro  load 1\n        times 1 mov rbx, %1\n        mov     rax, [rbx]\n"
      "%endmacro\nsection .text\nglobal main\nmain:   push    rbx\n"
      "        load    rsp\n"
      "        load    0\n"
      "        pop     rbx\n        ret\n"},
     std::string("times64.asm:4: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0, made from [rbx] with RBX = 0x0",
     139},
    {"macro_with_times32",
     {"times32.asm",
      "%include \"conlib32.inc\"\n%macro  load 1\n        times 1 mov ebx, %1\n        mov     eax, [ebx]\n"
      "%endmacro\nsection .text\nglobal main\nmain:   push    ebx\n"
      "        load    esp\n"
      "        load    0\n"
      "        pop     ebx\n        ret\n"},
     std::string("times32.asm:4: ") + segv + " in main",
     "hint: null pointer: the address 0x0 is near 0, made from [ebx] with EBX = 0x0",
     139},
};

// The registers, laid out as dump_regs lays them out.
const char* const registers32 =
    "EAX = {{X8}} EBX = {{X8}} ECX = {{X8}} EDX = {{X8}}\n"
    "ESI = {{X8}} EDI = {{X8}} EBP = {{X8}} ESP = {{X8}}\n"
    "EIP = {{X8}} FLAGS = {{X4}} {{.20}}\n";
const char* const registers64 =
    "RAX = {{X16}} RBX = {{X16}} RCX = {{X16}} RDX = {{X16}}\n"
    "RSI = {{X16}} RDI = {{X16}} RBP = {{X16}} RSP = {{X16}}\n"
    "R8  = {{X16}} R9  = {{X16}} R10 = {{X16}} R11 = {{X16}}\n"
    "R12 = {{X16}} R13 = {{X16}} R14 = {{X16}} R15 = {{X16}}\n"
    "RIP = {{X16}} FLAGS = {{X4}} {{.20}}\n";

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

class KitFaults : public testing::Test {
 protected:
  void write(const source& s) const { workspace_.write(s); }
  kit_outcome kit(const std::vector<std::string>& args,
                  const std::vector<std::string>& assignments = {}) const {
    return workspace_.kit(args, "", assignments);
  }
  // Builds the program, so that what the run prints is the program's and the
  // report's alone.
  void build(const source& s) const {
    write(s);
    const auto built = kit({"build", s.path});
    ASSERT_EQ(built.status, 0) << built.shown();
  }

  kit_test::kit_workspace workspace_{KIT_PATH, KIT_BUILD_DIR};
};

class FaultReports : public KitFaults, public testing::WithParamInterface<fault_case> {};

// The report follows the program's own output on standard error: its first
// line in a compiler's form, a hint, and the registers as dump_regs shows
// them; the status is the program's, 128 + the signal.
TEST_P(FaultReports, SayWhereAndWhy) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(build(c.program));
  const auto run = kit({"run", c.program.path});
  EXPECT_EQ(run.output, c.output) << run.shown();
  EXPECT_EQ(run.status, c.status) << run.shown();
  const auto lines = lines_of(run.errors);
  ASSERT_FALSE(lines.empty()) << run.shown();
  EXPECT_EQ(lines[0], c.first_line + "\n") << run.shown();

  std::string hint, registers;
  for (const auto& line : lines) {
    if (line.starts_with("hint: ") && hint.empty()) hint = line;
    if (line.find(" = ") == 3 && line.find('|') == std::string::npos) registers += line;
  }
  EXPECT_TRUE(hint.starts_with(c.hint)) << run.shown();
  if (!c.address.empty()) {
    EXPECT_TRUE(lines.size() > 2 && lines[2].starts_with("address 0x") &&
                lines[2].ends_with(c.address + "\n"))
        << run.shown();
  }
  if (!c.line.empty()) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << run.shown();
  }
  const bool wide = c.program.text.find("conlib64") != std::string::npos;
  // Inside a routine of the kit's, the registers are the learner's at the
  // call, which the routine kept: EAX the text's address, EBX 0 (the
  // routine's own EBX or RBX holds its frame's address).
  if (c.first_line.ends_with("of the kit's library, called here")) {
    EXPECT_TRUE(registers.starts_with(wide ? "RAX = 0000000000000010 RBX = 0000000000000000 "
                                           : "EAX = 00000010 EBX = 00000000 "))
        << run.shown();
  }
  EXPECT_TRUE(kit_test::matches_pattern(wide ? registers64 : registers32, registers)) << run.shown();
}

INSTANTIATE_TEST_SUITE_P(Kit, FaultReports, testing::ValuesIn(fault_cases), kit_test::case_name{});

// When the program's output and the report go to the same file, the report
// starts a line of its own after the program's unfinished line.
TEST_F(KitFaults, TheReportStartsALineOfItsOwn) {
  for (const auto& c : fault_cases) {
    if (!c.name.starts_with("printed_before_the_fault")) continue;
    SCOPED_TRACE(c.name);
    kit_test::kit_workspace shell{"/bin/sh", KIT_BUILD_DIR};
    shell.write(c.program);
    const auto built = shell.kit({"-c", "exec \"$0\" build \"$1\"", KIT_PATH, c.program.path});
    ASSERT_EQ(built.status, 0) << built.shown();
    const auto run = shell.kit({"-c", "exec \"$0\" run \"$1\" 2>&1", KIT_PATH, c.program.path});
    EXPECT_TRUE(run.output.starts_with(c.output + "\n" + c.first_line + "\n")) << run.shown();
  }
}

// Ctrl-C in a loop: the report names the line where the program was.
TEST_F(KitFaults, CtrlCSaysWhereTheProgramWas) {
  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(bits);
    const source loop = {std::string("loop") + bits + ".asm",
                         std::string("%include \"conlib") + bits +
                             ".inc\"\nsection .text\nglobal main\nmain:\n.again: jmp .again\n"};
    // timeout sends SIGINT to the kit and the program, as a terminal does.
    kit_test::kit_workspace timed{"/usr/bin/timeout", KIT_BUILD_DIR};
    timed.write(loop);
    const auto built = timed.kit({"60", KIT_PATH, "build", loop.path});
    ASSERT_EQ(built.status, 0) << built.shown();
    const auto run = timed.kit({"-s", "INT", "1", KIT_PATH, "run", loop.path});
    const auto lines = lines_of(run.errors);
    ASSERT_GE(lines.size(), 3u) << run.shown();
    EXPECT_EQ(lines[0], "loop" + std::string(bits) + ".asm:5: SIGINT (interrupted with Ctrl-C) in main\n");
    EXPECT_EQ(lines[1], "     5 | .again: jmp .again\n");
    EXPECT_TRUE(lines[2].starts_with("hint: stopped here")) << run.shown();
  }
}

// Runs the kit on the source named by $1 with a FIFO for its input, opened
// for writing too, so that a read waits; once a process reads it (its
// system call is read, 0), sends Ctrl-C's SIGINT (which a command started
// in the background would ignore, but for env --default-signal).
const char* const waiting_then_ctrl_c = R"sh(mkfifo input
env --default-signal=INT "$0" run "$1" <>input &
kit=$!
fifo=$(readlink -f input)
while :; do
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/fd/0" 2>/dev/null)" = "$fifo" ] || continue
    read -r call rest <"$process/syscall" 2>/dev/null || continue
    [ "$call" = 0 ] && break 2
  done
  sleep 0.01
done
kill -INT "$kit"
wait "$kit")sh";

// Ctrl-C while the program waits for input: the report says so.
TEST_F(KitFaults, CtrlCWhileWaitingForInputSaysSo) {
  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(bits);
    const source waiting = {
        std::string("wait") + bits + ".asm",
        std::string("%include \"conlib") + bits +
            ".inc\"\nsection .text\nglobal main\nmain:   call    read_int\n        ret\n"};
    kit_test::kit_workspace shell{"/bin/sh", KIT_BUILD_DIR};
    shell.write(waiting);
    const auto built = shell.kit({"-c", "exec \"$0\" build \"$1\"", KIT_PATH, waiting.path});
    ASSERT_EQ(built.status, 0) << built.shown();
    const auto run = shell.kit({"-c", waiting_then_ctrl_c, KIT_PATH, waiting.path});
    const auto lines = lines_of(run.errors);
    ASSERT_GE(lines.size(), 3u) << run.shown();
    EXPECT_EQ(lines[0], waiting.path +
                            ":4: SIGINT (interrupted with Ctrl-C) in read_int of the kit's library, "
                            "called here\n");
    EXPECT_TRUE(lines[2].starts_with("hint: stopped while the program waited for input, in read_int"))
        << run.shown();
  }
}

// A program that ends with the exit system call loses what the C library
// held for it; the kit says so.
TEST_F(KitFaults, TheExitSystemCallIsNamed) {
  const source programs[] = {
      {"exit64.asm",
       "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n        mov     eax, 7\n"
       "        call    print_int\n        mov     eax, 60\n        xor     edi, edi\n        syscall\n"},
      {"exit32.asm",
       "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n        mov     eax, 7\n"
       "        call    print_int\n        mov     eax, 1\n        xor     ebx, ebx\n        int     0x80\n"},
  };
  for (const auto& program : programs) {
    SCOPED_TRACE(program.path);
    ASSERT_NO_FATAL_FAILURE(build(program));
    const auto run = kit({"run", program.path});
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.errors.starts_with("hint: the program ended with the exit system call")) << run.shown();
    EXPECT_EQ(lines_of(run.errors).size(), 1u) << run.shown();
  }
}

// A correct program sees nothing of the kit: its environment, output and
// status are the same with the fault reports as without them.
TEST_F(KitFaults, ACorrectProgramSeesNothingOfTheKit) {
  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(bits);
    const std::string wide = bits == std::string("64") ? "r" : "e";
    const source program = {
        std::string("environment") + bits + ".asm",
        std::string("%include \"conlib") + bits + ".inc\"\nsection .text\nglobal main\nmain:\n" +
            (wide == "r" ? "        mov     rbx, rdx\n" : "        mov     ebx, [esp+12]\n") +
            ".next:  mov     " + wide + "ax, [" + wide + "bx]\n" + "        test    " + wide + "ax, " + wide +
            "ax\n" +
            "        jz      .done\n"
            "        call    print_string\n"
            "        call    print_nl\n"
            "        add     " +
            wide + "bx, " + bits + " / 8\n" +
            "        jmp     .next\n"
            ".done:  mov     eax, 3\n"
            "        ret\n"};
    ASSERT_NO_FATAL_FAILURE(build(program));
    const auto reported = kit({"run", program.path}, {"KIT_FAULTS=on"});
    auto bare = kit({"run", program.path}, {"KIT_FAULTS=off"});
    const auto at = bare.output.find("KIT_FAULTS=off\n");
    ASSERT_NE(at, std::string::npos) << bare.shown();
    bare.output.replace(at, 14, "KIT_FAULTS=on");
    EXPECT_EQ(reported.shown(), bare.shown());
    EXPECT_EQ(reported.status, 3);
  }
}

// Build errors at the learner's line: a relocation that a PIE cannot hold,
// with the fix; the word size the kit chose for a source that says none, and
// the include, when nasm fails on 64-bit registers; no linker warning for a
// source without a .note.GNU-stack section.
TEST_F(KitFaults, BuildErrorsAreToldAtTheSourceLine) {
  const struct {
    source program;
    int status;
    std::vector<std::string> said;  // lines of the build's messages, in order
  } cases[] = {
      {{"absolute.asm",
        "%include \"conlib64.inc\"\nsection .rodata\ntext:   db \"hi\", 0\nsection .text\nglobal "
        "main\nmain:\n"
        "        mov     eax, text\n        call    print_string\n        ret\n"},
       1,
       {"absolute.asm:7: error: R_X86_64_32 puts an absolute address (text) in 32 bits, which a PIE, "
        "loaded at any address, cannot hold\n",
        "     7 |         mov     eax, text\n",
        "hint: load an address with lea, relative to RIP: lea rax, [label]"}},
      {{"textrel.asm",
        "%include \"conlib64.inc\"\nsection .rodata\ntext:   db \"hi\", 0\nsection .text\nglobal "
        "main\nmain:\n"
        "        mov     rax, text\n        call    print_string\n        xor     eax, eax\n        ret\n"},
       0,
       {"textrel.asm:7: warning: R_X86_64_64 puts an absolute address (text) in the code, which the "
        "loader would have to patch (a text relocation)\n",
        "     7 |         mov     rax, text\n",
        "hint: load an address with lea, relative to RIP: lea rax, [label]"}},
      {{"norel.asm",
        "%include \"conlib64.inc\"\nsection .data\nvals:   dq 1, 2\nsection .text\nglobal main\nmain:\n"
        "        lea     rdi, [vals]\n        mov     rax, [rdi]\n        call    print_int\n        ret\n"},
       1,
       {"norel.asm:7: error: R_X86_64_32S puts an absolute address (vals) in 32 bits",
        "     7 |         lea     rdi, [vals]\n",
        "hint: without default rel at the top of the source, [vals] is an absolute address: put default rel "
        "there (or write [rel vals])"}},
      {{"noinclude.asm", "section .text\nglobal main\nmain:\n        mov     rax, 1\n        ret\n"},
       1,
       {"kit: noinclude.asm includes neither conlib64.inc nor conlib32.inc (nor says bits 64 or bits 32): "
        "building a 32-bit program\n",
        "noinclude.asm:4: error: instruction not supported in 32-bit mode\n",
        "hint: a 64-bit program starts with %include \"conlib64.inc\" (or says bits 64; this one was built "
        "as 32-bit)\n"}},
      // default rel and wrt ..plt are signs of 64-bit code.
      {{"plt.asm",
        "default rel\nextern puts\nsection .text\nglobal main\nmain:   sub     rsp, 8\n"
        "        call    puts wrt ..plt\n        add     rsp, 8\n        ret\n"},
       0,
       {"kit: plt.asm includes neither conlib64.inc nor conlib32.inc, but says default rel or wrt ..plt: "
        "building a 64-bit program\n",
        "nasm -f elf64 "}},
      // A routine's name a letter off; main without global main.
      {{"typo.asm",
        "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:   call    prnt_int\n        ret\n"},
       1,
       {"typo.asm:4: error: symbol `prnt_int' not defined\n",
        "hint: prnt_int is not defined: did you mean print_int?\n"}},
      {{"noglobal.asm", "%include \"conlib32.inc\"\nsection .text\nmain:   ret\n"},
       1,
       {"hint: the linker sees no main: the label main needs `global main`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.path);
    write(c.program);
    const auto built = kit({"build", c.program.path});
    EXPECT_EQ(built.status, c.status) << built.shown();
    const auto lines = lines_of(built.errors);
    auto line = lines.begin();
    for (const auto& said : c.said) {
      while (line != lines.end() && !line->starts_with(said)) ++line;
      EXPECT_NE(line, lines.end()) << "missing: " << said << "\n" << built.shown();
    }
    for (const char* noise : {"recompile with -fPIE", "DT_TEXTREL", "read-only section"}) {
      EXPECT_EQ(built.errors.find(noise), std::string::npos) << built.shown();
    }
  }

  write({"main.asm",
         "%include \"conlib64.inc\"\nextern twice\nsection .text\nglobal main\nmain:\n"
         "        mov     eax, 4\n        call    twice\n        call    print_int\n"
         "        call    print_nl\n        xor     eax, eax\n        ret\n"});
  write({"parts.asm", "section .text\nglobal twice\ntwice:  lea     rax, [rax+rax]\n        ret\n"});
  const auto built = kit({"build", "main.asm", "parts.asm"});
  EXPECT_EQ(built.status, 0) << built.shown();
  EXPECT_EQ(built.errors.find("warning"), std::string::npos) << built.shown();
  EXPECT_EQ(built.errors.find("NOTE"), std::string::npos) << built.shown();
  EXPECT_EQ(kit({"run", "main.asm", "parts.asm"}).shown(), kit_test::shown("8\n", "", 0));
}

}  // namespace
