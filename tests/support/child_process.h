// What the pipe runner and the terminal session share: starting a child and
// bounding how long we wait for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kit_test {

class deadline {
 public:
  explicit deadline(std::chrono::milliseconds limit) : end_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  int remaining_ms() const;

 private:
  std::chrono::steady_clock::time_point end_;
};

// In a forked child: restores default signal handling and runs argv; exits
// with 127 when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& argv);

// A waitpid status as a shell shows it: the exit status, or 128 + signal.
int exit_code(int wait_status);

// Waits for pid to end until the deadline, killing it if it has not. Returns
// its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t pid, const deadline& until, bool& timed_out);

}  // namespace kit_test
