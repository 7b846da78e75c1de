// How the tracer drives a program: one interface, two ways. Natively, through
// ptrace (ptrace_target.cpp); emulated, through the gdb remote protocol
// against qemu-user's stub (gdb_target.cpp). The rules (checker.cpp) see only
// this interface, so they are the same whichever way the program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trace {

// The general registers in the processor's encoding order, so that an
// instruction's register number indexes them; a 32-bit program uses the
// first eight, in their low halves.
enum Gpr { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15, gpr_count };

struct Registers {
  std::uint64_t gpr[gpr_count] = {};
  std::uint64_t pc = 0;
  std::uint64_t flags = 0;
};

// Why the program stopped.
struct Stop {
  enum Kind { stepped, breakpoint, signal, exited, killed } kind;
  int code = 0;  // the signal, or the exit status
};

class Target {
 public:
  virtual ~Target() = default;
  // The registers as they were at the last stop.
  virtual const Registers& registers() const = 0;
  // Runs one instruction, delivering SIGNAL (0: none) first.
  virtual Stop step(int signal) = 0;
  // Runs until one of the BREAKPOINTS (addresses of instructions), a signal
  // or the end; delivers SIGNAL first.
  virtual Stop resume(const std::vector<std::uint64_t>& breakpoints, int signal) = 0;
  // Reads SIZE bytes at ADDRESS; false when they are not all readable.
  virtual bool read(std::uint64_t address, void* out, std::size_t size) = 0;
  // What the program's file was loaded at more than its link address (a PIE).
  virtual std::uint64_t load_bias() const = 0;
  // Ends the program at once (a step limit, an error of the tracer's).
  virtual void kill() = 0;
};

struct Launch {
  std::vector<std::string> command;  // the program and its arguments
  std::string preload;               // a library to preload into the program alone
  bool bits64 = true;
  std::uint64_t entry = 0;       // the entry point the file names
  const int* streams = nullptr;  // the program's 0, 1 and 2, when not the tracer's
  std::string filter;            // a seccomp filter (BPF) for the program alone, or none
};

// In the child about to become the program: gives it its streams.
void take_streams(const Launch& launch);

// In the child about to become the program (or its emulator), once the
// tracer may trace it: loads the launch's seccomp filter, so that the program
// is refused what the tracer is allowed (ptrace itself, in ./kit check's
// sandbox). Ends the child when the filter does not load.
void confine(const Launch& launch);

// Starts the program stopped before its first instruction; null with a
// message on standard error when it cannot.
std::unique_ptr<Target> start_native(const Launch& launch);
std::unique_ptr<Target> start_emulated(const Launch& launch, const std::vector<std::string>& emulator);

}  // namespace trace
