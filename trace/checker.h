// The rules of the calling convention, checked on the learner's code as it
// runs: the tracer follows the learner's instructions and lets everything
// else (the C library, the kit's libraries) run free until it comes back,
// at a return address or at a routine of the learner's that the C library
// calls (main, a qsort comparator). A straight run of the learner's
// instructions runs at once, to a breakpoint after it, unless the run is
// recorded: the record needs the state before each instruction, so then
// each is stepped.
#pragma once

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "decoder.h"
#include "image.h"
#include "recorder.h"
#include "target.h"

namespace trace {

// What became of the program, for the tracer's own exit.
struct Outcome {
  bool killed = false;  // by a signal (code), else exited with status code
  int code = 0;
  std::uint64_t steps = 0;
  bool stopped = false;  // by the step limit or a second Ctrl-C
};

class Checker {
 public:
  // With a RECORDER, the run is recorded too, every instruction of the
  // learner's stepped on its own.
  Checker(Target& target, const Image& image, std::uint64_t step_limit, Recorder* recorder = nullptr);
  Outcome run();

 private:
  // One entry of the shadow call stack: a routine of the learner's that is
  // running, a call into a library that has not returned, or the learner's
  // code a signal interrupted. Each ends at a return address with the stack
  // pointer at (or above) where it was before the call.
  struct Entry {
    enum Kind { routine, library, signal } kind = routine;
    std::uint64_t return_address = 0;
    std::uint64_t stack_after = 0;  // the stack pointer once it has returned
    std::string name;               // the routine's or the library function's
    std::string caller;             // where it was called from, as the learner reads it
    // A routine's: its stack pointer and registers at its entry, the
    // pushes it has not popped, and the first instruction that changed
    // each register.
    std::uint64_t entry_stack = 0;
    Registers entry_registers;
    std::vector<std::pair<std::uint64_t, unsigned>> pushes;
    std::uint64_t first_write[gpr_count] = {};
    bool keeps_registers = false;  // a library's: one of the kit's
  };

  const Instruction& instruction(std::uint64_t address);
  std::vector<std::uint64_t> breakpoints() const;
  bool come_back(const Registers& registers);
  void enter_routine(const Registers& registers, const std::string& caller);
  void before_step(const Registers& before, const Instruction& insn);
  bool after_step(const Registers& before, const Instruction& insn, const Registers& after);
  void check_return(const Registers& before, const Entry& frame);
  void check_reads(std::uint64_t address, const Instruction& insn);
  // What an instruction that goes straight on did to the state of the
  // registers and the stack that the rules follow.
  void note_effects(std::uint64_t address, const Instruction& insn);
  // Rule 4, once an instruction went straight on to NEXT; whether NEXT is
  // the learner's code.
  bool check_straight_on(std::uint64_t address, const Instruction& insn, std::uint64_t next);
  // The instructions from ADDRESS that go straight on, up to the first that
  // does not (a call, ret, jump, interrupt), the next routine or the end of
  // the learner's code.
  const std::vector<std::uint64_t>& run_of(std::uint64_t address);
  // Runs such a run at once, to a breakpoint after it; false when the
  // program left the learner's code.
  Stop run_straight(const std::vector<std::uint64_t>& run, int signal, bool& stepping, Outcome& outcome);
  void interrupted_at(const Registers& registers);
  void check_library_call(const Registers& before, const std::string& callee, bool kit);
  void check_system_call(const Registers& before, const Instruction& insn);
  Entry* top_routine();
  std::uint64_t word_at(std::uint64_t address);
  std::string where(std::uint64_t address) const;
  // The routine an instruction is in: the nearest routine's entry before it.
  std::string routine_name(std::uint64_t address) const;
  std::string reg(int gpr) const;
  // Prints a warning at ADDRESS once per place, rule and register.
  void warn(std::uint64_t address, int rule, int gpr, const std::string& text);
  void scan_routines();

  Target& target_;
  const Image& image_;
  Decoder decoder_;
  std::uint64_t step_limit_;
  unsigned word_;
  std::uint64_t mask_;  // of a register's value
  std::unordered_map<std::uint64_t, Instruction> decoded_;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> runs_;
  std::set<std::uint64_t> routines_;  // entries of the learner's routines
  std::vector<Entry> stack_;
  // For each caller-saved register: the library call that may have changed
  // it since the learner's code last wrote it (empty: none).
  std::string clobbered_by_[gpr_count];
  std::set<std::tuple<std::uint64_t, int, int>> said_;
  // The last call that left output in the C library's buffer of standard
  // output, until fflush (empty: none).
  std::string unflushed_by_;
  std::string string_at(std::uint64_t address);
  // The last time the learner's code left itself other than by a direct
  // call: a ret (and where it should have gone), or a call or jump through a
  // register or memory. A fatal signal soon after is told with it.
  struct Departure {
    std::uint64_t from = 0, to = 0, expected = 0;
    Instruction::Kind kind = Instruction::invalid;
  } departure_;
  bool fault_told_ = false;
  void tell_fault(int signal, const Registers& registers);
  Recorder* recorder_;
};

// Set by SIGINT: the tracer stops the program at the second Ctrl-C.
extern volatile std::sig_atomic_t interrupts;

}  // namespace trace
