#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "redirected_run.h"
#include "text.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;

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

// The tests that trace greetname's system calls with strace; where it runs
// under an emulator (on an arm64 machine), strace would see the emulator's
// calls, and they are skipped.
class greetname_traced : public testing::Test {
 protected:
  void SetUp() override {
#ifdef RUNS_UNDER_EMULATOR
    GTEST_SKIP() << "greetname runs under qemu-x86_64 here: strace would trace qemu's system calls";
#endif
  }
};

// The calls greetname makes, from its first write on, as strace shows them
// with `options`. `run` runs the command line it is given.
std::string traced_calls(std::vector<std::string> options,
                         const std::function<void(const std::vector<std::string>&)>& run) {
  char trace_path[] = "/tmp/greetname-strace-XXXXXX";
  int trace_fd = mkstemp(trace_path);
  if (trace_fd < 0) return "no trace file";
  close(trace_fd);
  std::vector<std::string> argv = {STRACE_PATH, "-o", trace_path};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(GREETNAME_PATH);
  run(argv);
  std::ifstream file(trace_path);
  std::stringstream trace;
  trace << file.rdbuf();
  unlink(trace_path);

  std::string calls = trace.str();
  auto first_write = calls.find("\nwrite(");
  if (first_write == std::string::npos) return calls;
  // strace pads the calls to align their results.
  return std::regex_replace(calls.substr(first_write + 1), std::regex(" +="), " =");
}

// The calls after the prompt has been written, when the name is Ana.
const std::string greets_ana = lf_lines({
    R"(read(0, "Ana\n", 18) = 4)",
    R"(write(1, "Boa tarde ", 10) = 10)",
    R"(write(1, "Ana\n             \n", 18) = 18)",
    R"(exit(0) = ?)",
    R"(+++ exited with 0 +++)",
});

TEST_F(greetname_traced, talks_to_the_kernel_in_four_calls_then_exits) {
  kit_test::run_result result;
  auto calls = traced_calls({}, [&](const auto& argv) { result = kit_test::run(argv, "Ana\n"); });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(escaped(result.output), escaped("Escreva seu nome:\nBoa tarde Ana\n             \n"));
  EXPECT_EQ(calls, lf_lines({R"(write(1, "Escreva seu nome:\n", 18) = 18)"}) + greets_ana);
}

TEST_F(greetname_traced, writes_the_rest_after_a_short_write) {
  // The kernel is made to answer the first write with 5 bytes written.
  kit_test::run_result result;
  auto calls = traced_calls({"-e", "inject=write:retval=5:when=1"},
                            [&](const auto& argv) { result = kit_test::run(argv, "Ana\n"); });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(calls, lf_lines({
                       R"(write(1, "Escreva seu nome:\n", 18) = 5 (INJECTED))",
                       R"(write(1, "va seu nome:\n", 13) = 13)",
                   }) + greets_ana);
}

TEST_F(greetname_traced, a_failed_write_is_told_on_standard_error_and_ends_with_status_1) {
  kit_test::redirected_result result;
  auto calls = traced_calls({"-s", "64"}, [&](const auto& argv) {
    result = kit_test::run_with_stdout(argv, "Ana\n", "/dev/full");
  });
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(escaped(result.errors), escaped("greetname: write error: No space left on device\n"));
  EXPECT_EQ(calls, lf_lines({
                       R"(write(1, "Escreva seu nome:\n", 18) = -1 ENOSPC (No space left on device))",
                       R"(write(2, "greetname: write error: No space left on device\n", 48) = 48)",
                       R"(exit(1) = ?)",
                       R"(+++ exited with 1 +++)",
                   }));
}

TEST_F(greetname_traced, names_the_reason_as_the_c_library_does) {
  // The kernel is made to fail the last write, the echo, with each error.
  const struct {
    const char* name;
    int error;
    bool named;  // whether greetname knows a text for it
  } errors[] = {
      {"EBADF", EBADF, true},   {"ENOSPC", ENOSPC, true}, {"EPIPE", EPIPE, true},
      {"EIO", EIO, true},       {"EFBIG", EFBIG, true},   {"EDQUOT", EDQUOT, true},
      {"EAGAIN", EAGAIN, true}, {"EINVAL", EINVAL, true}, {"ENOTCONN", ENOTCONN, false},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    kit_test::redirected_result result;
    traced_calls({"-e", std::string("inject=write:error=") + e.name + ":when=3"},
                 [&](const auto& argv) { result = kit_test::run_with_stdout(argv, "Ana\n", "/dev/null"); });
    EXPECT_EQ(result.status, 1);
    const std::string reason = e.named ? std::string(": ") + std::strerror(e.error) : "";
    EXPECT_EQ(escaped(result.errors), escaped("greetname: write error" + reason + "\n"));
  }
}

}  // namespace
