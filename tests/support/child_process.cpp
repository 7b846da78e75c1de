#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace kit_test {

namespace {

// A test's writes to a child that has already exited must fail with EPIPE,
// not kill the test.
const bool sigpipe_ignored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

int deadline::remaining_ms() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

std::vector<std::string> started(std::vector<std::string> argv) {
#ifdef RUN64_PATH
  // An ELF header of class 64 whose machine (bytes 18 and 19) is x86-64;
  // the tools of this machine itself start as they are.
  char head[20] = {};
  if (FILE* f = std::fopen(argv[0].c_str(), "rb")) {
    if (std::fread(head, 1, sizeof head, f) == sizeof head &&
        std::string_view(head, 5) ==
            "\x7f"
            "ELF\x02" &&
        head[18] == 62 && head[19] == 0) {
      argv.insert(argv.begin(), RUN64_PATH);
    }
    std::fclose(f);
  }
#endif
  return argv;
}

void exec_child(const std::vector<std::string>& command) {
  (void)sigpipe_ignored;
  signal(SIGPIPE, SIG_DFL);
  const auto argv = started(command);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror(args[0]);
  _exit(127);
}

int wait_for_exit(pid_t pid, const deadline& until, bool& timed_out) {
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (until.passed()) {
      timed_out = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  return exit_code(status);
}

int exit_code(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

}  // namespace kit_test
