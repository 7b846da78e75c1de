// `./kit trace FILE.asm`: the calling convention checked as the program runs.
// Each program of trace/tests/ says beside a line what the tracer must warn
// about there ("; expect: RULE"); a program that says nothing must get no
// warning at all, as must the README's programs and the example exercise's
// solutions. 32-bit programs are traced each way the runner starts them here
// (natively through ptrace, through qemu-i386's gdb stub).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "kit_workspace.h"

namespace {

namespace fs = std::filesystem;
using kit_test::kit_outcome;

struct trace_case {
  std::string name;
  std::string path;   // of the source, in the kit
  std::string input;  // the program's standard input
};

void PrintTo(const trace_case& c, std::ostream* out) { *out << c.name; }

// The cases: every program of trace/tests/, and the kit's own correct ones.
std::vector<trace_case> trace_cases() {
  std::vector<trace_case> cases;
  for (const auto& entry : fs::directory_iterator(TRACE_PROGRAMS)) {
    if (entry.path().extension() == ".asm") cases.push_back({entry.path().stem().string(), entry.path(), ""});
  }
  std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  const std::string kit = KIT_SOURCE_DIR;
  cases.push_back({"readme_sumdump", kit + "/conlib/examples/sumdump.asm", "17\n25\nx\n"});
  cases.push_back({"readme_sumdump64", kit + "/conlib/examples/sumdump64.asm", "17\n25\nx\n"});
  cases.push_back({"exercise_soma", kit + "/exercises/soma/model/soma.asm", "17\n25\n"});
  cases.push_back({"exercise_soma64", kit + "/exercises/soma/model/soma64.asm", "17\n25\n"});
  return cases;
}

// "LINE: RULE" for each "; expect: RULE[, RULE]" of a source, in line order.
std::vector<std::string> expected_warnings(const std::string& text) {
  std::vector<std::string> expected;
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    std::size_t at = line.find("; expect: ");
    if (at == std::string::npos) continue;
    std::istringstream rules(line.substr(at + 10));
    for (std::string rule; std::getline(rules, rule, ',');) {
      rule.erase(0, rule.find_first_not_of(' '));
      expected.push_back(std::to_string(number) + ": " + rule);
    }
  }
  return expected;
}

// "LINE: RULE" for each warning the trace printed about FILE, in line order.
std::vector<std::string> warnings_about(const std::string& file, const std::string& errors) {
  std::vector<std::string> found;
  const std::regex warning("^" + file + R"(:(\d+): warning: .*\[([a-z-]+)\]$)");
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, warning)) found.push_back(match[1].str() + ": " + match[2].str());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  return found;
}

std::string last_line(const std::string& text) {
  std::size_t end = text.ends_with('\n') ? text.size() - 1 : text.size();
  std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

class TraceWarnings : public testing::TestWithParam<trace_case> {
 protected:
  kit_test::kit_workspace workspace_{KIT_PATH, KIT_BUILD_DIR};
};

// Each warning at its line, for its rule, once; and nothing else.
TEST_P(TraceWarnings, AtTheirLines) {
  const auto& c = GetParam();
  const std::string file = fs::path(c.path).filename();
  const std::string text = kit_test::read_file(c.path);
  workspace_.write({file, text});
  const auto built = workspace_.kit({"build", file});
  ASSERT_EQ(built.status, 0) << built.shown();
  const kit_outcome traced = workspace_.kit({"trace", file}, c.input);
  EXPECT_EQ(warnings_about(file, traced.errors), expected_warnings(text)) << traced.shown();
  // The program ran as it runs without the tracer (the kit's programs dump
  // addresses and registers that differ from run to run: their last line).
  const kit_outcome run = workspace_.kit({"run", file}, c.input);
  if (c.input.empty()) {
    EXPECT_EQ(traced.output, run.output);
  } else {
    EXPECT_EQ(last_line(traced.output), last_line(run.output));
  }
  EXPECT_EQ(traced.status, run.status) << traced.shown() << run.shown();
}

INSTANTIATE_TEST_SUITE_P(Kit, TraceWarnings, testing::ValuesIn(trace_cases()), kit_test::case_name{});

class Trace : public testing::Test {
 protected:
  kit_test::kit_workspace workspace_{KIT_PATH, KIT_BUILD_DIR};
};

// A long loop of the learner's own instructions, with a library call in
// each turn: every one followed (the result is right), and the count of
// steps the same as the limit sees. (How fast: ./kit bench.)
TEST_F(Trace, FollowsLongLoops) {
  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(bits);
    const bool wide = bits == std::string("64");
    const std::string file = std::string("long") + bits + ".asm";
    // 5 instructions a turn; 20000 turns natively, fewer through qemu.
    const std::string turns = wide ? "20000" : "2000";
    workspace_.write({file, std::string("%include \"conlib") + bits +
                                ".inc\"\nsection .text\nglobal main\nmain:\n" +
                                (wide ? "        push    rbx\n" : "        push    ebx\n") +
                                "        xor     eax, eax\n"
                                "        mov     ecx, " +
                                turns +
                                "\n"
                                ".again: add     eax, 3\n"
                                "        mov     ebx, eax\n"
                                "        shr     ebx, 1\n"
                                "        dec     ecx\n"
                                "        jnz     .again\n"
                                "        call    print_int\n"
                                "        call    print_nl\n" +
                                (wide ? "        pop     rbx\n" : "        pop     ebx\n") +
                                "        xor     eax, eax\n"
                                "        ret\n"});
    const auto traced = workspace_.kit({"trace", file});
    EXPECT_EQ(traced.output, std::to_string(3 * std::stoi(turns)) + "\n") << traced.shown();
    EXPECT_EQ(traced.status, 0) << traced.shown();
    // A limit below the program's steps stops it; one a little above does not.
    const auto limited =
        workspace_.kit({"trace", file}, "", {"KIT_TRACE_STEPS=" + std::to_string(5 * std::stoi(turns))});
    EXPECT_NE(limited.status, 0) << limited.shown();
    EXPECT_NE(limited.errors.find("kit trace: stopped ./long" + std::string(bits) + " after"),
              std::string::npos)
        << limited.shown();
    const auto enough =
        workspace_.kit({"trace", file}, "", {"KIT_TRACE_STEPS=" + std::to_string(5 * std::stoi(turns) + 20)});
    EXPECT_EQ(enough.status, 0) << enough.shown();
  }
}

// The record (--json) has a step for each of the learner's instructions that
// ran, the straight runs between calls and jumps too: each line's steps are
// as many as the times it ran.
TEST_F(Trace, RecordsEveryInstruction) {
  struct counted_line {
    std::string text;
    int runs;
  };
  for (const char* bits : {"32", "64"}) {
    SCOPED_TRACE(bits);
    const std::string bx = bits == std::string("64") ? "rbx" : "ebx";
    const std::vector<counted_line> lines = {
        {std::string("%include \"conlib") + bits + ".inc\"", 0},
        {"section .text", 0},
        {"global main", 0},
        {"main:   push    " + bx, 1},
        {"        mov     ebx, 7", 1},
        {"        xor     eax, eax", 1},
        {".again: call    twice", 7},
        {"        mov     ecx, ebx", 7},
        {"        add     ecx, ecx", 7},
        {"        dec     ebx", 7},
        {"        jnz     .again", 7},
        {"        call    print_int", 1},
        {"        call    print_nl", 1},
        {"        pop     " + bx, 1},
        {"        xor     eax, eax", 1},
        {"        ret", 1},
        {"twice:  add     eax, 1", 7},
        {"        add     eax, 1", 7},
        {"        ret", 7},
    };
    std::string text;
    std::map<int, int> expected;  // line, the steps at it
    int total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i].text + "\n";
      if (lines[i].runs > 0) expected[static_cast<int>(i) + 1] = lines[i].runs;
      total += lines[i].runs;
    }
    const std::string file = std::string("counted") + bits + ".asm";
    workspace_.write({file, text});
    const auto traced = workspace_.kit({"trace", "--json", "run.json", file});
    EXPECT_EQ(traced.output, "14\n") << traced.shown();
    ASSERT_EQ(traced.status, 0) << traced.shown();
    const std::string record = kit_test::read_file(workspace_.dir() / "run.json");
    std::map<int, int> found;
    int steps = 0;
    const std::regex step(R"(^  \{"n": (\d+), "pc": "[0-9a-f]+", "file": 0, "line": (\d+),)");
    std::istringstream record_lines(record);
    for (std::string line; std::getline(record_lines, line);) {
      std::smatch match;
      if (!std::regex_search(line, match, step)) continue;
      EXPECT_EQ(std::stoi(match[1].str()), steps) << line;
      ++found[std::stoi(match[2].str())];
      ++steps;
    }
    EXPECT_EQ(found, expected) << record;
    EXPECT_EQ(steps, total);
    EXPECT_NE(record.find("\"steps_total\": " + std::to_string(total) + ", \"left_out\": 0,"),
              std::string::npos)
        << record;
  }
}

// When the program dies, the fault report follows as ./kit run gives it,
// after a line of what the trace knows: which ret went where.
TEST_F(Trace, AddsToTheFaultReport) {
  for (const std::string name : {"unpopped32", "unpopped64"}) {
    SCOPED_TRACE(name);
    const std::string file = name + ".asm";
    workspace_.write({file, kit_test::read_file(std::string(TRACE_PROGRAMS) + "/" + file)});
    ASSERT_EQ(workspace_.kit({"build", file}).status, 0);
    const auto run = workspace_.kit({"run", file});
    const auto traced = workspace_.kit({"trace", file});
    EXPECT_EQ(traced.status, run.status) << traced.shown();
    const std::string report = run.errors.substr(0, run.errors.find('\n') + 1);
    ASSERT_TRUE(report.starts_with(file + ":")) << run.shown();
    EXPECT_NE(traced.errors.find("\n" + report), std::string::npos) << traced.shown() << run.shown();
    const std::string ret_line = name == "unpopped32" ? "14" : "16";
    EXPECT_NE(traced.errors.find("kit trace: the ret at " + file + ":" + ret_line + " in twice went to 0x"),
              std::string::npos)
        << traced.shown();
  }
}

// A source's name may hold blanks, or start with a dash.
TEST_F(Trace, TakesAnySourceName) {
  const std::string file = "-my square.asm";
  workspace_.write({file, kit_test::read_file(std::string(TRACE_PROGRAMS) + "/saved64.asm")});
  const auto traced = workspace_.kit({"trace", file});
  EXPECT_EQ(warnings_about("\\./" + file, traced.errors), std::vector<std::string>{"23: saved-register"})
      << traced.shown();
}

// A program that never ends is stopped at the step limit, with what was
// found before.
TEST_F(Trace, StopsARunawayProgramWithItsFindings) {
  workspace_.write({"forever.asm",
                    "%include \"conlib64.inc\"\nsection .text\nglobal main\nmain:\n"
                    "        call    set\n"
                    ".again: inc     rbx\n"
                    "        jmp     .again\n"
                    "set:    mov     ebx, 1\n"
                    "        ret\n"});
  const auto run = workspace_.kit({"trace", "forever.asm"}, "", {"KIT_TRACE_STEPS=100000"});
  EXPECT_EQ(warnings_about("forever.asm", run.errors), std::vector<std::string>{"9: saved-register"})
      << run.shown();
  EXPECT_NE(
      run.errors.find("kit trace: stopped ./forever after 100000 of its own instructions (the step limit"),
      std::string::npos)
      << run.shown();
  EXPECT_EQ(run.status, 128 + 9) << run.shown();
}

}  // namespace
