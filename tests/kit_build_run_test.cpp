// `./kit build` and `./kit run` on a learner's sources, in a scratch directory
// outside the kit, against this build's libraries and runner (KIT_BUILD_DIR):
// the kit installs and configures nothing here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "kit_workspace.h"
#include "program_run.h"
#include "redirected_run.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using kit_test::escaped;

using kit_test::kit_outcome;
using kit_test::read_file;
using kit_test::shown;
using source = kit_test::source_file;

const source hello32 = {"hello.asm", R"(; A 32-bit program: these comments do not make it a 64-bit one
;bits 64
; %include "conlib64.inc"
%include "conlib32.inc"
section .text
global main
main:
        call    read_int
        push    eax
        add     eax, eax
        call    print_int
        call    print_nl
        pop     eax                     ; the integer read is the exit status
        ret
)"};

const source hello64 = {"hello64.asm", R"(%include "conlib64.inc"
section .text
global main
main:
        call    read_int
        push    rax
        add     rax, rax
        call    print_int
        call    print_nl
        pop     rax                     ; the integer read is the exit status
        ret
)"};

// 64-bit by its directive alone; it declares the routines itself.
const source directive64 = {"direct.asm", R"([BITS 64]
default rel
extern print_string, print_nl
section .note.GNU-stack noalloc noexec nowrite progbits
section .rodata
text:   db "sixty-four", 0
section .text
global main
main:
        lea     rax, [text]
        call    print_string
        call    print_nl
        xor     eax, eax
        ret
)"};

// Prints each argument on a line of its own; the argument count is the exit
// status.
const source arguments32 = {"args.asm", R"(%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        mov     ebx, 1
.next:  cmp     ebx, [esp+8]            ; argc
        jge     .done
        mov     eax, [esp+12]           ; argv
        mov     eax, [eax+ebx*4]
        call    print_string
        call    print_nl
        inc     ebx
        jmp     .next
.done:  mov     eax, ebx
        pop     ebx
        ret
)"};

// Two sources with names that a shell would take apart, or take for an
// option; the second says nothing of its kind and follows the first.
const source main64 = {"part one.asm", R"(%include "conlib64.inc"
extern twice
section .text
global main
main:
        call    read_int
        call    twice
        call    print_int
        call    print_nl
        xor     eax, eax
        ret
)"};
const source helper = {"-helper.asm", R"(section .note.GNU-stack noalloc noexec nowrite progbits
section .text
global twice
twice:  lea     rax, [rax+rax]
        ret
)"};

// In a subdirectory, with a name that a shell would run a command from.
const source substituted = {"sub/$(touch pwned).asm", R"(%include "conlib32.inc"
section .rodata
text:   db "ok", 0
section .text
global main
main:
        mov     eax, text
        call    print_string
        call    print_nl
        xor     eax, eax
        ret
)"};

struct program_case {
  std::string name;
  std::vector<source> sources;
  std::string program;            // where the program lands
  std::string commands;           // what the build prints, LIB standing for the library directory
  std::vector<std::string> args;  // after the sources on run's command line
  std::string input;
  std::string output;
  int status;
};

void PrintTo(const program_case& c, std::ostream* out) { *out << c.name; }

const std::string commands_hello32 =
    "nasm -f elf32 -g -F dwarf -w+all -I LIB/ hello.asm -o hello.o\n"
    "gcc -m32 -no-pie -Wl,-z,noexecstack hello.o LIB/endguard32.o LIB/conlib32.o -o hello\n";
const std::string commands_arguments32 =
    "nasm -f elf32 -g -F dwarf -w+all -I LIB/ args.asm -o args.o\n"
    "gcc -m32 -no-pie -Wl,-z,noexecstack args.o LIB/endguard32.o LIB/conlib32.o -o args\n";

const program_case program_cases[] = {
    {"conlib32", {hello32}, "hello", commands_hello32, {}, "21\n", "42\n", 21},
    {"conlib64",
     {hello64},
     "hello64",
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ hello64.asm -o hello64.o\n"
     "gcc -Wl,-z,noexecstack hello64.o LIB/endguard64.o LIB/conlib64.o -o hello64\n",
     {},
     "-7\n",
     "-14\n",
     256 - 7},
    {"bits64_directive",
     {directive64},
     "direct",
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ direct.asm -o direct.o\n"
     "gcc -Wl,-z,noexecstack direct.o LIB/endguard64.o LIB/conlib64.o -o direct\n",
     {},
     "",
     "sixty-four\n",
     0},
    {"arguments",
     {arguments32},
     "args",
     commands_arguments32,
     {"two words", "x.asm"},
     "",
     "two words\nx.asm\n",
     3},
    {"arguments_after_dashes",
     {arguments32},
     "args",
     commands_arguments32,
     {"--", "y.asm"},
     "",
     "y.asm\n",
     2},
    {"two_sources_awkward_names",
     {main64, helper},
     "part one",
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ 'part one.asm' -o 'part one.o'\n"
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ ./-helper.asm -o ./-helper.o\n"
     "gcc -Wl,-z,noexecstack 'part one.o' LIB/endguard64.o ./-helper.o LIB/endguard64.o LIB/conlib64.o -o "
     "'part one'\n",
     {},
     "5\n",
     "10\n",
     0},
    // Names that nasm and gcc would take for a file of options (@) and the
    // linker for a path below the system root (=).
    {"names_tools_read_as_more",
     {{"@at.asm", hello64.text}, {"=is.asm", helper.text}},
     "@at",
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ ./@at.asm -o ./@at.o\n"
     "nasm -f elf64 -g -F dwarf -w+all -I LIB/ ./=is.asm -o ./=is.o\n"
     "gcc -Wl,-z,noexecstack ./@at.o LIB/endguard64.o ./=is.o LIB/endguard64.o LIB/conlib64.o -o ./@at\n",
     {},
     "-7\n",
     "-14\n",
     256 - 7},
    {"substitution_in_a_subdirectory",
     {substituted},
     "sub/$(touch pwned)",
     "nasm -f elf32 -g -F dwarf -w+all -I LIB/ -I sub/ 'sub/$(touch pwned).asm' -o 'sub/$(touch pwned).o'\n"
     "gcc -m32 -no-pie -Wl,-z,noexecstack 'sub/$(touch pwned).o' LIB/endguard32.o LIB/conlib32.o -o "
     "'sub/$(touch pwned)'\n",
     {},
     "",
     "ok\n",
     0},
};

// A word as the kit prints it in a command: single-quoted when it holds
// anything a shell would read specially.
std::string shell_word(const std::string& word) {
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./_+,:=@%-") ==
          std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that links a learner's program on this machine, as the kit's
// tools/machine.bash gives it: machine_cc32 or machine_cc64.
std::string machine_command(const std::string& name) {
  const std::string machine = fs::path(KIT_PATH).parent_path() / "tools" / "machine.bash";
  auto result =
      kit_test::run({"/bin/bash", "-c", "source \"$0\" && echo \"${" + name + "[*]}\"", machine}, "");
  return result.output.substr(0, result.output.find('\n'));
}

// Replaces each `from` in text with `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The commands that the kit prints, LIB replaced by this build's library
// directory, and the x86-64 machine's link commands by this machine's.
std::string with_library(std::string text) {
  static const std::string cc32 = machine_command("machine_cc32") + " ";
  static const std::string cc64 = machine_command("machine_cc64") + " ";
  text = replaced(text, "\ngcc -m32 -no-pie ", "\n" + cc32);
  if (cc64 != "gcc ") text = replaced(text, "\ngcc ", "\n" + cc64);
  return replaced(text, "LIB", shell_word(KIT_BUILD_DIR "/lib"));
}

class KitBuildRun : public testing::Test {
 protected:
  fs::path dir() const { return workspace_.dir(); }
  void write(const source& s) const { workspace_.write(s); }
  kit_outcome kit(const std::vector<std::string>& args, std::string_view input = "",
                  const std::vector<std::string>& assignments = {}) const {
    return workspace_.kit(args, input, assignments);
  }
  std::set<std::string> files() const { return workspace_.files(); }

  kit_test::kit_workspace workspace_{KIT_PATH, KIT_BUILD_DIR};
};

class Programs : public KitBuildRun, public testing::WithParamInterface<program_case> {
 protected:
  std::vector<std::string> command(const std::string& mode, bool with_args = false) const {
    std::vector<std::string> args = {mode};
    for (const auto& s : GetParam().sources) args.push_back(s.path);
    if (with_args) args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    return args;
  }
};

// Each source's object lands beside it and the program beside the first;
// the build prints its commands and nothing else. A run with nothing
// changed builds nothing and prints nothing of its own; the program's
// arguments, input, output and exit status are its own.
TEST_P(Programs, BuildPrintsItsCommandsThenRunRunsTheProgramAsItIs) {
  const auto& c = GetParam();
  std::set<std::string> expected_files = {c.program};
  for (const auto& s : c.sources) {
    write(s);
    expected_files.insert(s.path);
    expected_files.insert(fs::path(s.path).replace_extension(".o").string());
    expected_files.insert(fs::path(s.path).replace_extension(".d").string());
  }
  EXPECT_EQ(kit(command("build")).shown(), shown("", with_library(c.commands), 0));
  EXPECT_EQ(files(), expected_files);
  EXPECT_EQ(kit(command("run", true), c.input).shown(), shown(c.output, "", c.status));
}

INSTANTIATE_TEST_SUITE_P(Kit, Programs, testing::ValuesIn(program_cases), kit_test::case_name{});

TEST_F(KitBuildRun, RunBuildsAMissingProgramAndRebuildsItAfterAnEdit) {
  write(hello32);
  EXPECT_EQ(kit({"run", "hello.asm"}, "2\n").shown(), shown("4\n", with_library(commands_hello32), 2));

  std::string edited = hello32.text;
  edited.replace(edited.find("add     eax, eax"), 16, "imul    eax, 10");
  write({hello32.path, edited});
  // The edit comes after the program, whatever the file system's clock.
  fs::last_write_time(dir() / "hello", fs::last_write_time(dir() / "hello.asm") - std::chrono::seconds(1));
  EXPECT_EQ(kit({"run", "hello.asm"}, "2\n").shown(), shown("20\n", with_library(commands_hello32), 2));
  EXPECT_EQ(kit({"run", "hello.asm"}, "3\n").shown(), shown("30\n", "", 3));
}

// A file that a source includes counts as the source does: run rebuilds the
// program after it changed, and only then.
TEST_F(KitBuildRun, RunRebuildsAfterAnIncludedFileChanged) {
  const source program = {"twice.asm", R"(%include "conlib32.inc"
%include "macros/scale.inc"
section .text
global main
main:
        call    read_int
        scale
        call    print_int
        call    print_nl
        xor     eax, eax
        ret
)"};
  const std::string commands = with_library(
      "nasm -f elf32 -g -F dwarf -w+all -I LIB/ twice.asm -o twice.o\n"
      "gcc -m32 -no-pie -Wl,-z,noexecstack twice.o LIB/endguard32.o LIB/conlib32.o -o twice\n");
  write(program);
  write({"macros/scale.inc", "%macro scale 0\n        add     eax, eax\n%endmacro\n"});
  EXPECT_EQ(kit({"run", "twice.asm"}, "2\n").shown(), shown("4\n", commands, 0));
  EXPECT_EQ(kit({"run", "twice.asm"}, "3\n").shown(), shown("6\n", "", 0));

  write({"macros/scale.inc", "%macro scale 0\n        imul    eax, 10\n%endmacro\n"});
  // The edit comes after the program, whatever the file system's clock.
  fs::last_write_time(dir() / "twice",
                      fs::last_write_time(dir() / "macros/scale.inc") - std::chrono::seconds(1));
  EXPECT_EQ(kit({"run", "twice.asm"}, "2\n").shown(), shown("20\n", commands, 0));
  EXPECT_EQ(kit({"run", "twice.asm"}, "3\n").shown(), shown("30\n", "", 0));
}

// A file included from beside its source is found from any folder, and an
// edit of it rebuilds the program wherever the kit runs from.
TEST_F(KitBuildRun, AnIncludeBesideItsSourceIsFoundFromAnywhere) {
  kit_test::kit_workspace shell{"/bin/sh", KIT_BUILD_DIR};
  shell.write(
      {"sub/twice.asm",
       "%include \"conlib32.inc\"\n%include \"scale.inc\"\nsection .text\nglobal main\nmain:\n"
       "        call    read_int\n        scale\n        call    print_int\n        call    print_nl\n"
       "        xor     eax, eax\n        ret\n"});
  shell.write({"sub/scale.inc", "%macro scale 0\n        add     eax, eax\n%endmacro\n"});
  const auto from_above = [&] { return shell.kit({"-c", "exec \"$0\" run sub/twice.asm", KIT_PATH}, "2\n"); };
  const auto from_inside = [&] {
    return shell.kit({"-c", "cd sub && exec \"$0\" run twice.asm", KIT_PATH}, "2\n");
  };
  auto run = from_above();
  EXPECT_EQ(run.output, "4\n") << run.shown();
  run = from_inside();
  EXPECT_EQ(run.shown(), shown("4\n", "", 0));

  shell.write({"sub/scale.inc", "%macro scale 0\n        imul    eax, 10\n%endmacro\n"});
  // The edit comes after the program, whatever the file system's clock.
  fs::last_write_time(shell.dir() / "sub/twice",
                      fs::last_write_time(shell.dir() / "sub/scale.inc") - std::chrono::seconds(1));
  run = from_inside();
  EXPECT_EQ(run.output, "20\n") << run.shown();
}

// A path with a doubled slash (a folder's variable that ends in one, then
// /FILE.asm) is named with one slash in the commands.
TEST_F(KitBuildRun, ADoubledSlashInASourcesPathIsOne) {
  write({"work/hello.asm", hello32.text});
  EXPECT_EQ(
      kit({"build", "work//hello.asm"}).shown(),
      shown("",
            with_library("nasm -f elf32 -g -F dwarf -w+all -I LIB/ -I work/ work/hello.asm -o work/hello.o\n"
                         "gcc -m32 -no-pie -Wl,-z,noexecstack work/hello.o LIB/endguard32.o LIB/conlib32.o "
                         "-o work/hello\n"),
            0));
  EXPECT_EQ(kit({"run", "work//hello.asm"}, "21\n").shown(), shown("42\n", "", 21));
}

// What the build prints is what a learner can paste into a shell: it makes
// the same program.
TEST_F(KitBuildRun, PrintedCommandsPastedIntoAShellMakeTheProgram) {
  write(main64);
  write(helper);
  const auto built = kit({"build", main64.path, helper.path});
  ASSERT_EQ(built.status, 0) << built.shown();
  for (const char* made : {"part one", "part one.o", "-helper.o"}) fs::remove(dir() / made);

  const auto pasted = kit_test::run_with_stdout(
      {"/usr/bin/env", "-C", dir().string(), "sh", "-ec", built.errors}, "", "/dev/null");
  ASSERT_EQ(pasted.status, 0) << escaped(pasted.errors);
  EXPECT_EQ(kit({"run", main64.path, helper.path}, "8\n").shown(), shown("16\n", "", 0));
}

// An assembler or linker error: the tool's own message, with the file and
// line, a status other than 0, and no program.
TEST_F(KitBuildRun, ToolErrorsShowTheToolsMessageAndFail) {
  const struct {
    source bad;
    const char* mode;
    const char* message;
  } cases[] = {
      {{"syntax.asm", "section .text\nglobal main\nmain:\n        mov     eax,\n        ret\n"},
       "build",
       "syntax.asm:4: error: "},
      {{"syntax.asm", "section .text\nglobal main\nmain:\n        mov     eax,\n        ret\n"},
       "run",
       "syntax.asm:4: error: "},
      {{"unknown.asm",
        "%include \"conlib32.inc\"\nextern nowhere\nsection .text\nglobal main\nmain:\n        call    "
        "nowhere\n"},
       "build",
       "unknown.asm:6: undefined reference to `nowhere'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.bad.path);
    write(c.bad);
    const auto result = kit({c.mode, c.bad.path});
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.shown();
    EXPECT_NE(result.status, 0) << result.shown();
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(fs::exists(dir() / fs::path(c.bad.path).replace_extension()));
  }
}

// What the kit refuses itself: one line, status 1, nothing made.
TEST_F(KitBuildRun, RefusalsAreOneLine) {
  write({"notes.txt", "not a source\n"});
  write(hello32);
  write(hello64);
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"build", "missing.asm"}, "kit: missing.asm: no such file\n"},
      {{"run", "missing.asm"}, "kit: missing.asm: no such file\n"},
      // ./kit run NAME runs the kit's programs, not a path to another.
      {{"run", "../../bin/true"},
       "kit: ../../bin/true: not the name of one of the kit's programs (a source of your own ends in "
       ".asm)\n"},
      {{"build", "notes.txt"}, "kit: notes.txt: not an assembly source (the name must end in .asm)\n"},
      {{"build", "hello.asm", "notes.txt"},
       "kit: notes.txt: not an assembly source (the name must end in .asm)\n"},
      {{"build", "hello64.asm", "hello.asm"},
       "kit: hello64.asm is a 64-bit source and hello.asm a 32-bit one; a program is one or the other\n"},
      // A name that is not the kit's but a source's beside it: the source.
      {{"run", "hello64"},
       "kit: no program named 'hello64'; to run your own, name its source: ./kit run hello64.asm\n"},
  };
  const auto before = files();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(kit(c.args).shown(), shown("", c.line, 1));
  }
  EXPECT_EQ(files(), before);
}

// A 32-bit program starts through the runner, which takes KIT_RUN32; a
// 64-bit one starts directly.
TEST_F(KitBuildRun, Only32BitProgramsGoThroughTheRunner) {
  write(hello32);
  write(hello64);
  EXPECT_EQ(
      kit({"run", "hello.asm"}, "1\n", {"KIT_RUN32=neither"}).shown(),
      shown("", with_library(commands_hello32) + "run32: KIT_RUN32 is native or qemu, not 'neither'\n", 2));
  const auto run64 = kit({"run", "hello64.asm"}, "1\n", {"KIT_RUN32=neither"});
  EXPECT_EQ(run64.output, "2\n") << run64.shown();
  EXPECT_EQ(run64.status, 1) << run64.shown();
}

}  // namespace
