// The program's standard streams as a recording sees them: its input comes
// through a pipe that the tracer fills from its own, its output goes to a
// pseudo-terminal (so the C library flushes each line, as at a terminal)
// and its errors through a pipe; a thread copies both on to the tracer's
// own output and errors, keeping a copy. At any stop, offsets() tells how
// much the program has written and read so far: what it read is what went
// into the pipe less what is still waiting there.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace trace {

class Streams {
 public:
  struct Offsets {
    std::uint64_t input = 0, output = 0, errors = 0;
    bool operator==(const Offsets&) const = default;
  };

  Streams() = default;
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // Makes the program's ends; false with a message when it cannot.
  bool open();
  // The descriptors the program gets as 0, 1 and 2.
  const int* program_ends() const { return program_; }
  // Once the program has started: closes the tracer's copies of its ends and
  // starts copying.
  void started();
  Offsets offsets();
  // Once the program has ended: copies what is left and stops.
  void finish();

  std::string input, output, errors;  // what passed, as the program saw it

 private:
  void pump();
  bool drain(int& fd, std::string& copy, int to);  // false at the end of the stream

  int program_[3] = {-1, -1, -1};
  int feed_ = -1;                  // the input pipe's end the tracer writes
  int output_ = -1, errors_ = -1;  // the ends the tracer reads
  int wake_[2] = {-1, -1};         // tells the thread to stop
  std::uint64_t fed_ = 0;
  std::string unfed_;  // read from the tracer's input, not yet in the pipe
  bool input_open_ = true;
  std::mutex mutex_;
  std::thread thread_;
};

}  // namespace trace
