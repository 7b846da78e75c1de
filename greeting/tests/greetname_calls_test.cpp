#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "program_run.h"
#include "text.h"

namespace {

using kit_test::escaped;

TEST(greetname_calls, needs_no_library_function_but_the_start_up) {
  auto result = kit_test::run({NM_PATH, "-D", "--undefined-only", GREETNAME_PATH}, "");
  ASSERT_EQ(result.status, 0) << escaped(result.output);
  // The weak references that the start-up code of every program carries.
  const std::set<std::string> start_up = {"__cxa_finalize", "__gmon_start__", "_ITM_deregisterTMCloneTable",
                                          "_ITM_registerTMCloneTable"};
  std::set<std::string> needed;
  std::istringstream lines(result.output);
  std::string kind, name;
  while (lines >> kind >> name) {
    name = name.substr(0, name.find('@'));  // without its version
    if (kind == "w" && start_up.contains(name)) continue;
    needed.insert(kind + " " + name);
  }
  EXPECT_EQ(needed, std::set<std::string>{"U __libc_start_main"}) << escaped(result.output);
}

TEST(greetname_calls, talks_to_the_kernel_in_four_calls_then_exits) {
  char trace_path[] = "/tmp/greetname-strace-XXXXXX";
  int trace_fd = mkstemp(trace_path);
  ASSERT_GE(trace_fd, 0);
  close(trace_fd);
  auto result = kit_test::run({STRACE_PATH, "-o", trace_path, GREETNAME_PATH}, "Ana\n");
  std::ifstream file(trace_path);
  std::stringstream trace;
  trace << file.rdbuf();
  unlink(trace_path);

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(escaped(result.output), escaped("Escreva seu nome:\nBoa tarde Ana\n             \n"));
  // From the first write on; strace pads the calls to align their results.
  std::string calls = trace.str();
  auto first_write = calls.find("\nwrite(");
  ASSERT_NE(first_write, std::string::npos) << calls;
  calls = std::regex_replace(calls.substr(first_write + 1), std::regex(" +="), " =");
  EXPECT_EQ(calls, kit_test::lf_lines({
                       R"(write(1, "Escreva seu nome:\n", 18) = 18)",
                       R"(read(0, "Ana\n", 18) = 4)",
                       R"(write(1, "Boa tarde ", 10) = 10)",
                       R"(write(1, "Ana\n             \n", 18) = 18)",
                       R"(exit(0) = ?)",
                       R"(+++ exited with 0 +++)",
                   }));
}

}  // namespace
