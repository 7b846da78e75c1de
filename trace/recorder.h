// The record of a run that ./kit trace --json writes and --html replays: at
// each of the learner's instructions, before it runs, where it is (address,
// source line), the registers that changed since the last one, the bytes
// that changed on the stack (from the stack pointer to main's return
// address) and in the learner's data labels, how much the program has read
// and written so far, the routines entered and left, and the findings of
// the rules there. A long run keeps its first and last steps; the first
// step after those left out carries the whole state again. The format is
// described in the README ("The record of a run").
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "decoder.h"
#include "image.h"
#include "streams.h"
#include "target.h"

namespace trace {

class Recorder {
 public:
  // Keeps the first and the last KEEP steps.
  Recorder(Target& target, const Image& image, Streams& streams, std::vector<std::string> sources,
           std::size_t keep);

  // The hooks the checker calls: before each instruction of the learner's
  // runs, when a routine of the learner's is entered (its first instruction
  // is the next step) or returns, and at each finding.
  void step(const Registers& registers, const Instruction& insn);
  void enter(const std::string& routine, const std::string& caller);
  void leave();
  void finding(const char* rule, const std::string& text, std::uint64_t address);
  // Once the program has ended: exited with CODE, or killed by signal CODE;
  // STOPPED when the tracer stopped it.
  void end(bool killed, int code, bool stopped);

  void write_json(std::FILE* out) const;

 private:
  struct Step {
    std::uint64_t number = 0, pc = 0;
    int file = -1, line = 0;
    Instruction::Kind kind = Instruction::other;
    std::string text;
    Registers registers;
    std::vector<std::pair<std::uint64_t, std::string>> writes;  // address, the bytes now there
    Streams::Offsets streams;
    std::vector<std::string> entered;                          // routines entered ("" for a return), in order
    std::vector<std::pair<std::uint64_t, std::string>> slots;  // stack slots named here
    bool full = false;  // carries the whole state (the first, and the first after those left out)
  };
  struct Finding {
    std::uint64_t step;
    std::string rule, text;
    int file, line;
  };
  void read_memory(const Registers& registers, Step& step);
  void keep(Step step);
  int file_index(const std::string& file);
  void write_step(std::FILE* out, const Step& step, const Step* before) const;

  Target& target_;
  const Image& image_;
  Streams& streams_;
  std::vector<std::string> sources_;
  std::map<std::string, int> files_;  // a line table's name of a source, to its index
  std::size_t keep_;
  unsigned word_;
  std::uint64_t count_ = 0;
  // What the last step's instruction was, to name what it pushed.
  Instruction::Kind last_kind_ = Instruction::invalid;
  std::string last_text_;
  int last_line_ = 0;
  std::vector<std::string> pending_entered_;
  std::vector<std::string> callers_;  // of the routines pending_entered_ names
  // The memory the steps compare with: the writable data (in ranges of
  // nearby labels) and the stack, from stack_low_ up to stack_top_.
  std::vector<std::pair<std::uint64_t, std::string>> data_;
  std::uint64_t stack_top_ = 0, stack_low_ = 0;
  std::string stack_;
  std::vector<Step> head_;
  std::deque<Step> tail_;
  std::uint64_t left_out_ = 0;
  std::map<std::uint64_t, unsigned char> gap_memory_;
  std::map<std::uint64_t, std::string> gap_slots_;
  std::vector<std::pair<std::string, std::uint64_t>> gap_frames_;  // each routine, its stack at entry
  std::vector<Finding> findings_;
  std::string end_;  // the JSON of how it ended
};

}  // namespace trace
