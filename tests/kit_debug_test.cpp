// `./kit debug` on a learner's sources, driven by gdb's own batch mode, for
// a 32-bit program natively and under qemu-i386's gdb stub (the test's .qemu
// copy) and for a 64-bit one. A table of program shapes (32 or 64 bits, a
// frame pointer or none, the library's calls in main or in a subroutine that
// main calls) against the commands a learner types, one gdb session for each
// shape: break on each routine's and each macro's name, next and step over
// each routine and each dump, finish from a routine and from its C++ half
// with every register kept, bt inside both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "kit_workspace.h"
#include "pty_session.h"
#include "text.h"
#include "text_pattern.h"

namespace {

using kit_test::escaped;
using source = kit_test::source_file;

struct shape {
  std::string name;
  int bits;
  bool frame_pointer;  // main and the subroutine set up EBP or RBP; otherwise they push EBX or RBX
  bool in_subroutine;  // the library's calls are in a subroutine that main calls
};

void PrintTo(const shape& s, std::ostream* out) { *out << s.name; }

const shape shapes[] = {
    {"bits32_frame_pointer_calls_in_main", 32, true, false},
    {"bits32_frame_pointer_calls_in_a_subroutine", 32, true, true},
    {"bits32_no_frame_pointer_calls_in_main", 32, false, false},
    {"bits32_no_frame_pointer_calls_in_a_subroutine", 32, false, true},
    {"bits64_frame_pointer_calls_in_main", 64, true, false},
    {"bits64_frame_pointer_calls_in_a_subroutine", 64, true, true},
    {"bits64_no_frame_pointer_calls_in_main", 64, false, false},
    {"bits64_no_frame_pointer_calls_in_a_subroutine", 64, false, true},
};

const std::vector<std::string> console_routines = {"print_string", "read_int",   "print_int",
                                                   "read_char",    "print_char", "print_nl"};

// The dumps of a library: the macros' names; each routine is sub_ and the name.
std::vector<std::string> dumps(int bits) {
  std::vector<std::string> names = {"dump_regs", "dump_stack", "dump_mem", "dump_math"};
  if (bits == 64) names.push_back("dump_sse");
  return names;
}

// A program of the shape: every console routine, then every dump, each on a
// line of its own, then print_int, read_char and print_char again. `line`
// numbers the lines by what they hold: the routine's or the macro's name
// (NAME_again for the second call), "load" (the text's address into EAX or
// RAX), "work" and "main" (the first line of each), "call_work", "body_end"
// (the line after the calls), "work_end" (the subroutine's RET), "main_end"
// (main's last line before XOR and RET).
struct shaped_program {
  source file;
  std::map<std::string, int> line;
};

shaped_program program_of(const shape& s) {
  const bool wide = s.bits == 64;
  const std::string bp = wide ? "rbp" : "ebp", sp = wide ? "rsp" : "esp", bx = wide ? "rbx" : "ebx";
  shaped_program p{{s.name + ".asm", ""}, {}};
  int count = 0;
  auto add = [&](const std::string& text, const std::string& key = "") {
    p.file.text += text + "\n";
    count += static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (!key.empty()) p.line[key] = count;
  };
  auto prologue = [&](const std::string& key) {
    if (s.frame_pointer) {
      add("        push    " + bp, key);
      add("        mov     " + bp + ", " + sp);
    } else {
      add("        push    " + bx, key);
    }
  };
  auto body = [&] {
    add(wide ? "        lea     rax, [text]" : "        mov     eax, text", "load");
    for (const auto& routine : console_routines) add("        call    " + routine, routine);
    int number = 1;
    for (const auto& dump : dumps(s.bits)) {
      std::string arguments = std::to_string(number++);
      if (dump == "dump_stack") arguments += ", 1, 1";
      if (dump == "dump_mem") arguments += ", text, 0";
      add("        " + dump + " " + arguments, dump);
    }
    for (const auto& routine : {"print_int", "read_char", "print_char"}) {
      add("        call    " + std::string(routine), routine + std::string("_again"));
    }
  };
  add(wide ? "%include \"conlib64.inc\"\ndefault rel" : "%include \"conlib32.inc\"");
  add("section .data\ntext:   db \"ab\", 10, 0\nsection .text\nglobal main");
  if (s.in_subroutine) {
    add("work:");
    prologue("work");
    body();
    add("        pop     " + (s.frame_pointer ? bp : bx), "body_end");
    add("        ret", "work_end");
  }
  add("main:");
  prologue("main");
  if (s.in_subroutine) {
    add("        call    work", "call_work");
  } else {
    body();
  }
  add("        pop     " + (s.frame_pointer ? bp : bx), "main_end");
  add("        xor     eax, eax\n        ret");
  if (!s.in_subroutine) p.line["body_end"] = p.line["main_end"];
  return p;
}

// One command of a session, and what it must show on gdb's standard output,
// in this order, after what the commands before it showed.
struct step {
  std::string command;
  std::vector<std::string> shows;
};

// Where gdb shows that it stopped at a line of the program.
std::string at_line(int line) { return "\n" + std::to_string(line) + "\t"; }

// The session for a program of the shape, which starts stopped at main with
// "21" as its input. The register layouts printed between <regs> and
// </regs> come in pairs that must be equal but for EIP or RIP: before a call
// and after finish.
std::vector<step> session_of(const shape& s, const shaped_program& p) {
  const std::string file = p.file.path;
  std::vector<step> steps;
  auto add = [&](std::string command, std::vector<std::string> shows = {}) {
    steps.push_back({std::move(command), std::move(shows)});
  };
  // A backtrace's frames of the learner's code, from the line that calls
  // `routine`, the first of them numbered `number`.
  auto learners_frames = [&](int number, const std::string& routine) {
    std::vector<std::string> frames = {"\n#" + std::to_string(number) + "  0x",
                                       " in " + std::string(s.in_subroutine ? "work" : "main") + " () at " +
                                           file + ":" + std::to_string(p.line.at(routine)) + "\n"};
    if (s.in_subroutine) {
      frames.push_back("#" + std::to_string(number + 1) + "  0x");
      frames.push_back(" in main () at " + file + ":" + std::to_string(p.line.at("call_work")) + "\n");
    }
    return frames;
  };
  auto add_regs = [&] {
    add("echo <regs>\\n");
    add("regs");
    add("echo </regs>\\n");
  };
  // The routines' names give one place each, the routine's first
  // instruction; the macros' names none.
  int breakpoint = 1;
  for (const auto& routine : console_routines)
    add("break " + routine, {"Breakpoint " + std::to_string(++breakpoint) + " at 0x"});
  for (const auto& dump : dumps(s.bits))
    add("break sub_" + dump, {"Breakpoint " + std::to_string(++breakpoint) + " at 0x"});
  for (const auto& dump : dumps(s.bits)) add("break " + dump);
  add("delete");
  // Into the subroutine with step, over its first lines with next.
  if (s.in_subroutine) {
    add("break " + file + ":" + std::to_string(p.line.at("call_work")));
    add("continue", {at_line(p.line.at("call_work"))});
    add("step", {"work () at " + file + ":"});
    add("delete");
  }
  add("break " + file + ":" + std::to_string(p.line.at("load")));
  add("continue", {at_line(p.line.at("load"))});
  add("delete");
  // Line by line over every routine and every dump, with next, and with
  // step at two routines and at one dump.
  std::vector<std::string> lines = {"load"};
  for (const auto& routine : console_routines) lines.push_back(routine);
  for (const auto& dump : dumps(s.bits)) lines.push_back(dump);
  lines.push_back("print_int_again");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const bool step_in = lines[i] == "read_int" || lines[i] == "print_char" || lines[i] == "dump_stack";
    add(step_in ? "step" : "next", {at_line(p.line.at(lines[i + 1]))});
  }
  // finish from print_int's C++ half, after bt there.
  add_regs();
  add("break do_print_int");
  add("continue", {"do_print_int ("});
  std::vector<std::string> backtrace = {"\n#0  do_print_int (", "\n#1  0x", " in print_int ()"};
  for (const auto& frame : learners_frames(2, "print_int_again")) backtrace.push_back(frame);
  add("bt", backtrace);
  add("finish", {at_line(p.line.at("read_char_again"))});
  add_regs();
  add("delete");
  // step from read_char's first instruction: back to the learner's next
  // line, not into the library's C++.
  add("break read_char");
  add("continue", {" in read_char ()\n"});
  add("step", {at_line(p.line.at("print_char_again"))});
  add("delete");
  // finish from inside print_char, after bt there.
  add_regs();
  add("break print_char");
  add("continue", {" in print_char ()\n"});
  add("stepi 3");
  backtrace = {"\n#0  0x", " in print_char ()"};
  for (const auto& frame : learners_frames(1, "print_char_again")) backtrace.push_back(frame);
  add("bt", backtrace);
  add("finish", {at_line(p.line.at("body_end"))});
  add_regs();
  add("delete");
  if (s.in_subroutine) {
    add("next", {at_line(p.line.at("work_end"))});
    add("next", {"main () at " + file + ":" + std::to_string(p.line.at("main_end")) + "\n"});
  }
  add("continue", {"exited normally"});
  return steps;
}

// The register layouts between <regs> and </regs>, EIP's or RIP's value
// left out.
std::vector<std::string> register_layouts(const std::string& shown) {
  std::vector<std::string> layouts;
  const std::regex pointer("([ER]IP = )[0-9A-F]+");
  for (auto begin = shown.find("<regs>\n"); begin != std::string::npos;
       begin = shown.find("<regs>\n", begin)) {
    begin += 7;
    const auto end = shown.find("</regs>", begin);
    if (end == std::string::npos) break;
    layouts.push_back(std::regex_replace(shown.substr(begin, end - begin), pointer, "$1"));
  }
  return layouts;
}

class KitDebug : public testing::TestWithParam<shape> {};

TEST_P(KitDebug, NextStepFinishBreakAndBacktraceStayInTheLearnersCode) {
  const shape& s = GetParam();
  const shaped_program p = program_of(s);
  const std::vector<step> steps = session_of(s, p);
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
  workspace.write(p.file);
  std::vector<std::string> args = {"debug", p.file.path, "--", "-batch"};
  for (const auto& st : steps) {
    args.push_back("-ex");
    args.push_back(st.command);
  }
  const auto result = workspace.kit(args, "21\n");
  const std::string& shown = result.output;
  std::size_t from = 0;
  for (const auto& st : steps) {
    for (const auto& expected : st.shows) {
      const auto at = shown.find(expected, from);
      ASSERT_NE(at, std::string::npos)
          << "after `" << st.command << "`, no " << escaped(expected) << " after byte " << from << " of\n"
          << escaped(shown) << escaped(result.errors) << "\n"
          << p.file.text;
      from = at + expected.size();
    }
  }
  // Nothing stopped in a dump's routine nor in the library's C++ but where a
  // breakpoint asked for it.
  EXPECT_EQ(shown.find("sub_dump"), std::string::npos) << escaped(shown);
  EXPECT_EQ(shown.find("operations.h:"), std::string::npos) << escaped(shown);
  // Each routine's name is one place; each macro's name none.
  EXPECT_EQ(shown.find("locations"), std::string::npos) << escaped(shown);
  for (const auto& dump : dumps(s.bits)) {
    EXPECT_NE(result.errors.find("Function \"" + dump + "\" not defined."), std::string::npos)
        << escaped(result.errors);
  }
  // finish left every register as it was before the call.
  const auto layouts = register_layouts(shown);
  ASSERT_EQ(layouts.size(), 4u) << escaped(shown);
  EXPECT_EQ(layouts[0], layouts[1]);
  EXPECT_EQ(layouts[2], layouts[3]);
  EXPECT_EQ(result.status, 0) << escaped(shown + result.errors);
}

INSTANTIATE_TEST_SUITE_P(Shapes, KitDebug, testing::ValuesIn(shapes), kit_test::case_name{});

// regs lays the registers out as the register dump does.
TEST(KitDebugRegs, LayoutOfTheRegisterDump) {
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
  const struct {
    source file;
    std::string pattern;
  } cases[] = {
      {program_of(shapes[0]).file, kit_test::lf_lines({"EAX = {{X8}} EBX = {{X8}} ECX = {{X8}} EDX = {{X8}}",
                                                       "ESI = {{X8}} EDI = {{X8}} EBP = {{X8}} ESP = {{X8}}",
                                                       "EIP = {{X8}} FLAGS = 0246          ZF    PF   "})},
      {program_of(shapes[4]).file,
       kit_test::lf_lines({"RAX = {{X16}} RBX = {{X16}} RCX = {{X16}} RDX = {{X16}}",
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

// A session on a small program: the commands, what gdb must show (in this
// order) and what it must never show.
struct session_case {
  std::string name;
  source program;
  std::vector<std::string> commands;
  std::vector<std::string> shows;
  std::vector<std::string> never;
};

void PrintTo(const session_case& c, std::ostream* out) { *out << c.name; }

// A program of lines: the include of a word size's library, then LINES.
source program_lines(const std::string& name, int bits, const std::string& lines) {
  return {name, "%include \"conlib" + std::to_string(bits) + ".inc\"\nsection .text\nglobal main\n" + lines};
}

// Recurses until the stack is full: the return address of each call is on
// line 5.
source overflow(int bits) {
  return program_lines("overflow" + std::to_string(bits) + ".asm", bits,
                       "rec:    push    " + std::string(bits == 64 ? "rax" : "eax") +
                           "\n        call    rec\n        ret\nmain:   call    rec\n        ret\n");
}

// Prints 5 twice, each on a line (print_int on lines 7 and 10), in a loop
// with a local label; main's ret is line 16.
source two_lines(int bits) {
  const std::string bx = bits == 64 ? "rbx" : "ebx";
  return program_lines("lines" + std::to_string(bits) + ".asm", bits,
                       "main:   push    " + bx +
                           "\n        mov     ebx, 5\n.again: mov     eax, ebx\n        call    print_int\n"
                           "        call    print_nl\n        inc     ebx\n        call    print_int\n"
                           "        call    print_nl\n        cmp     ebx, 6\n        jne     .again\n"
                           "        pop     " +
                           bx + "\n        xor     eax, eax\n        ret\n");
}

const session_case session_cases[] = {
    // bt after the stack overflowed (its words are anything but calls).
    {"backtrace_of_a_full_stack32",
     overflow(32),
     {"continue", "bt 3"},
     {"SIGSEGV", "\n#2  0x", " in rec () at overflow32.asm:5\n"},
     {"Python Exception", "Error"}},
    {"backtrace_of_a_full_stack64",
     overflow(64),
     {"continue", "bt 3"},
     {"SIGSEGV", "\n#2  0x", " in rec () at overflow64.asm:5\n"},
     {"Python Exception", "Error"}},
    // step out of a routine where a breakpoint stopped, then over the next
    // routines: no SIGTRAP of a trap flag left set.
    {"step_out_of_a_routine32",
     two_lines(32),
     {"break print_int", "continue", "delete", "step", "step", "step", "step", "next", "next"},
     {"\n8\t", "\n9\t", "\n10\t", "\n11\t", "\n12\t", "\n13\t"},
     {"SIGTRAP"}},
    {"step_out_of_a_routine64",
     two_lines(64),
     {"break print_int", "continue", "delete", "step", "step", "step", "step", "next", "next"},
     {"\n8\t", "\n9\t", "\n10\t", "\n11\t", "\n12\t", "\n13\t"},
     {"SIGTRAP"}},
    // bt ends at main, also where main has a local label; next at main's
    // ret runs the program to its end.
    {"backtrace_ends_at_main32",
     two_lines(32),
     {"break print_int", "continue", "bt", "delete", "break 16", "continue", "bt", "next"},
     {"\n#1  0x", " in main", " () at lines32.asm:7\n", "\n16\t", "\n#0  main", "exited normally"},
     {"#2", "__libc_start", "_start", "Cannot find bounds"}},
    {"backtrace_ends_at_main64",
     two_lines(64),
     {"break print_int", "continue", "bt", "delete", "break 16", "continue", "bt", "next"},
     {"\n#1  0x", " in main", " () at lines64.asm:7\n", "\n16\t", "\n#0  main", "exited normally"},
     {"#2", "__libc_start", "_start", "Cannot find bounds"}},
    // A local label is named as the source writes it, at a stop and in bt.
    {"local_label_as_written32",
     two_lines(32),
     {"break 7", "continue", "bt"},
     {"Breakpoint 2, main.again () at lines32.asm:7\n", "\n#0  main.again () at lines32.asm:7\n"},
     {"main[again]"}},
    {"local_label_as_written64",
     two_lines(64),
     {"break 7", "continue", "bt"},
     {"Breakpoint 2, main.again () at lines64.asm:7\n", "\n#0  main.again () at lines64.asm:7\n"},
     {"main[again]"}},
    // A data label has the type of its directive's element (an array of
    // them up to the next label): print and watch need no cast.
    {"data_label_types32",
     program_lines("data32.asm", 32,
                   "main:   mov     dword [count], 7\n        xor     eax, eax\n        ret\n"
                   "section .data\ncount:  dd 0\nmsg:    db \"hi\", 0\npairs:\n        dw 1, 2\n"
                   "        dw 3, 4\nratio:  dq 2.5\n"),
     {"print count", "print msg", "print pairs", "print ratio", "watch count", "continue"},
     {"$1 = 0\n", "$2 = \"hi\"\n", "$3 = {1, 2, 3, 4}\n", "$4 = 2.5\n", "Old value = 0\nNew value = 7\n",
      "\n5\t"},
     {"unknown type"}},
    {"data_label_types64",
     program_lines("data64.asm", 64,
                   "main:   mov     dword [rel count], 7\n        xor     eax, eax\n        ret\n"
                   "section .data\ncount:  dd 0\nmsg:    db \"hi\", 0\npairs:\n        dw 1, 2\n"
                   "        dw 3, 4\nratio:  dq 2.5\n"),
     {"print count", "print msg", "print pairs", "print ratio", "watch count", "continue"},
     {"$1 = 0\n", "$2 = \"hi\"\n", "$3 = {1, 2, 3, 4}\n", "$4 = 2.5\n", "Old value = 0\nNew value = 7\n",
      "\n5\t"},
     {"unknown type"}},
    // A prompt without a line end, printed by the line just stepped over,
    // shows at the stop. (64-bit alone: gdb knows nothing of the C library
    // under qemu-i386's gdb stub, and the kit shows nothing there.)
    {"unfinished_output64",
     program_lines("prompt64.asm", 64,
                   "main:   push    rbx\n        lea     rax, [rel prompt]\n        call    print_string\n"
                   "        pop     rbx\n        ret\nprompt: db \"Enter: \", 0\n"),
     {"next", "next", "next"},
     {"\n7\t", "(the program's output, waiting in the C library's buffer for a line end: \"Enter: \")\n"},
     {}},
};

class KitDebugSessions : public testing::TestWithParam<session_case> {};

TEST_P(KitDebugSessions, ShowWhatTheLearnerNeeds) {
  const auto& c = GetParam();
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
  workspace.write(c.program);
  std::vector<std::string> args = {"debug", c.program.path, "--", "-batch"};
  for (const auto& command : c.commands) {
    args.push_back("-ex");
    args.push_back(command);
  }
  const auto result = workspace.kit(args);
  const std::string shown = result.output + result.errors;
  std::size_t from = 0;
  for (const auto& expected : c.shows) {
    const auto at = shown.find(expected, from);
    ASSERT_NE(at, std::string::npos) << "no " << escaped(expected) << " after byte " << from << " of\n"
                                     << escaped(shown);
    from = at + expected.size();
  }
  for (const auto& unwanted : c.never) EXPECT_EQ(shown.find(unwanted), std::string::npos) << escaped(shown);
}

INSTANTIATE_TEST_SUITE_P(Kit, KitDebugSessions, testing::ValuesIn(session_cases), kit_test::case_name{});

// Whether a process whose standard input is `file` sleeps in a read of it
// within the limit.
bool waits_reading(const std::filesystem::path& file) {
  const auto wanted = canonical(file);
  for (kit_test::deadline until(kit_test::default_limit); !until.passed(); usleep(5000)) {
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
      const auto input = std::filesystem::read_symlink(process.path() / "fd" / "0", error);
      const std::string pid = process.path().filename().string();
      if (!error && input == wanted && kit_test::reading_standard_input(std::stoi(pid))) return true;
    }
  }
  return false;
}

// Ctrl-C while the program waits for input, then bt: main at its line, also
// under the emulator, where gdb knows nothing of the C library. The program's
// input is a FIFO that the kit holds open for writing too, so that the read
// waits; gdb reads its commands from the terminal.
TEST(KitDebugInterrupt, BacktraceAfterCtrlCReachesMainAtItsLine) {
  for (const shape& s : {shapes[2], shapes[7]}) {
    const shaped_program p = program_of(s);
    kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};
    workspace.write(p.file);
    const std::string fifo = (workspace.dir() / "input").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kit_test::pty_session session({"/usr/bin/env", "-C", workspace.dir().string(),
                                   "KIT_BUILD_DIR=" KIT_BUILD_DIR, "/bin/sh", "-c",
                                   "exec \"$0\" \"$@\" <>input", KIT_PATH, "debug", p.file.path, "--",
                                   "-batch", "-ex", "continue", "-ex", "bt", "-ex", "kill"});
    const std::string prompt = session.shown_until("ab\n");
    ASSERT_NE(prompt.find("ab\n"), std::string::npos) << escaped(prompt);
    // The prompt is out before the program has left the routine that wrote
    // it: Ctrl-C waits for the read.
    ASSERT_TRUE(waits_reading(fifo)) << escaped(prompt + session.shown_until_exit());
    session.interrupt();
    const std::string shown = session.shown_until_exit();
    const std::string main_line = " in main () at " + p.file.path + ":" +
                                  std::to_string(p.line.at(s.in_subroutine ? "call_work" : "read_int"));
    EXPECT_NE(shown.find("SIGINT"), std::string::npos) << escaped(shown);
    EXPECT_NE(shown.find(main_line), std::string::npos) << escaped(shown);
  }
}

}  // namespace
