// A program at a terminal, as a person sees it: what it has shown so far,
// whether it now waits for typed input, and what typing does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"

namespace kit_test {

// Whether process pid now sleeps in a read of its standard input (also
// under an emulator, whose read is the host's).
bool reading_standard_input(pid_t pid);

class pty_session {
 public:
  // Starts argv on a new pseudo-terminal in canonical (line) input mode,
  // without echo and without output processing, so that the screen holds
  // exactly the bytes the program wrote.
  explicit pty_session(const std::vector<std::string>& argv);
  ~pty_session();
  pty_session(const pty_session&) = delete;
  pty_session& operator=(const pty_session&) = delete;

  // Waits until the program blocks reading its standard input, and returns
  // what it has shown since the last call. Returns "<no wait>" followed by
  // what was shown if the program ends or does not block in time instead.
  std::string shown_before_wait(std::chrono::milliseconds limit = default_limit);

  // Waits until the program has shown `text`, and returns what it has shown
  // since the last call (without `text` when the limit ran out first).
  std::string shown_until(std::string_view text, std::chrono::milliseconds limit = default_limit);

  // Types text at the terminal ("\n" is Enter).
  void type(std::string_view text);

  // Types Ctrl-C, which sends SIGINT to the terminal's foreground processes.
  void interrupt();

  // Ends input (Ctrl-D at the start of a line), waits for the program to
  // end and returns what it has shown since the last call.
  std::string shown_until_exit(std::chrono::milliseconds limit = default_limit);

  // The program's exit status, once shown_until_exit has returned.
  int status() const { return status_; }

 private:
  void drain();
  long long reads_returned() const;

  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  // How many reads the program had finished when text was last typed: until
  // one more has, it may still sit in the read that the text ends.
  long long reads_when_typed_ = -1;
  std::string unread_;
};

}  // namespace kit_test
