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

// The command line that starts argv on this machine: as it is, or where the
// build runs x86-64 programs through an emulator (an arm64 machine, whose
// build defines RUN64_PATH), an x86-64 program through it.
std::vector<std::string> started(std::vector<std::string> argv);

// In a forked child: restores default signal handling and runs argv (as
// started() gives it); exits with 127 when it cannot.
[[noreturn]] void exec_child(const std::vector<std::string>& argv);

// A waitpid status as a shell shows it: the exit status, or 128 + signal.
int exit_code(int wait_status);

// Waits for pid to end until the deadline, killing it if it has not. Returns
// its exit status, or 128 + the signal that ended it.
int wait_for_exit(pid_t pid, const deadline& until, bool& timed_out);

}  // namespace kit_test
