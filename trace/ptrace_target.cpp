// The native way: the tracer is the program's parent and steps it with
// ptrace. A breakpoint is an int3 written over the instruction's first byte
// through /proc/PID/mem (which writes to code too), in place only while the
// program runs free, so a step never meets one.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "target.h"

namespace trace {
namespace {

constexpr unsigned char int3 = 0xcc;

// Owns the traced process and the descriptor of its memory. pid_ drops to 0 once the process is
// reaped, and kill() then does nothing. registers_ is a copy taken at each stop, so the
// constructor leaves it without the program's values until the first step or resume.
class PtraceTarget final : public Target {
 public:
  PtraceTarget(pid_t pid, int memory, std::uint64_t bias) : pid_(pid), memory_(memory), bias_(bias) {}
  ~PtraceTarget() override {
    kill();
    close(memory_);
  }

  const Registers& registers() const override { return registers_; }
  std::uint64_t load_bias() const override { return bias_; }

  // A short read counts as a failure, as when the range runs into unmapped memory; OUT may then be
  // partly filled.
  bool read(std::uint64_t address, void* out, std::size_t size) override {
    return pread(memory_, out, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
  }

  Stop step(int signal) override {
    ptrace(PTRACE_SINGLESTEP, pid_, nullptr, signal);
    return wait_stop(SIGTRAP);
  }

  Stop resume(const std::vector<std::uint64_t>& breakpoints, int signal) override {
    std::vector<unsigned char> saved(breakpoints.size());
    // Each original byte is saved before the int3 goes over it.
    for (std::size_t i = 0; i < breakpoints.size(); ++i) {
      if (read(breakpoints[i], &saved[i], 1)) write_byte(breakpoints[i], int3);
    }
    ptrace(PTRACE_CONT, pid_, nullptr, signal);
    Stop stop = wait_stop(0);
    // A process that has ended has no memory left to restore.
    if (stop.kind == Stop::exited || stop.kind == Stop::killed) return stop;
    // Backwards, so that an address listed twice ends with its true byte: the second save read the
    // 0xcc of the first, and the first save is written last.
    for (std::size_t i = breakpoints.size(); i-- > 0;) write_byte(breakpoints[i], saved[i]);
    if (stop.kind == Stop::signal && stop.code == SIGTRAP) {
      for (std::uint64_t address : breakpoints) {
        // The trap leaves the pc just past the int3: one at 0x401000 stops at 0x401001. Moving the
        // pc back lets the restored instruction run whole.
        if (registers_.pc == address + 1) {
          raw_.rip = address;
          ptrace(PTRACE_SETREGS, pid_, nullptr, &raw_);
          registers_.pc = address;
          return {Stop::breakpoint};
        }
      }
    }
    return stop;
  }

  void kill() override {
    // Signalling pid 0 would reach the tracer's own process group.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    // Other stops may be reported before the death, so the wait goes on until the process is
    // reaped.
    while (waitpid(pid_, &status, 0) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    pid_ = 0;
  }

 private:
  void write_byte(std::uint64_t address, unsigned char byte) {
    if (pwrite(memory_, &byte, 1, static_cast<off_t>(address)) != 1) {
      std::fprintf(stderr, "kit trace: cannot write a breakpoint at 0x%llx: %s\n",
                   static_cast<unsigned long long>(address), std::strerror(errno));
    }
  }

  // Waits for the program's next stop; a SIGTRAP is a finished step when
  // STEP_SIGNAL says so.
  Stop wait_stop(int step_signal) {
    int status;
    while (waitpid(pid_, &status, 0) < 0) {
      // A handled Ctrl-C interrupts the wait, which must then start again.
      if (errno != EINTR) return {Stop::exited, 127};
    }
    if (WIFEXITED(status)) {
      pid_ = 0;
      return {Stop::exited, WEXITSTATUS(status)};
    }
    if (WIFSIGNALED(status)) {
      pid_ = 0;
      return {Stop::killed, WTERMSIG(status)};
    }
    fetch_registers();
    int signal = WSTOPSIG(status);
    if (signal == step_signal) return {Stop::stepped};
    return {Stop::signal, signal};
  }

  void fetch_registers() {
    ptrace(PTRACE_GETREGS, pid_, nullptr, &raw_);
    // The order must match names64 and names32 in the recorder, which pair names and values by
    // index.
    const unsigned long long values[gpr_count] = {raw_.rax, raw_.rcx, raw_.rdx, raw_.rbx, raw_.rsp, raw_.rbp,
                                                  raw_.rsi, raw_.rdi, raw_.r8,  raw_.r9,  raw_.r10, raw_.r11,
                                                  raw_.r12, raw_.r13, raw_.r14, raw_.r15};
    for (int i = 0; i < gpr_count; ++i) registers_.gpr[i] = values[i];
    registers_.pc = raw_.rip;
    registers_.flags = raw_.eflags;
  }

  pid_t pid_;
  int memory_;
  std::uint64_t bias_;
  user_regs_struct raw_{};
  Registers registers_;
};

// The entry point the kernel gave the program (AT_ENTRY of its auxiliary
// vector, whose words are the program's own size).
std::uint64_t entry_of(pid_t pid, bool bits64) {
  std::string path = "/proc/" + std::to_string(pid) + "/auxv";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  std::uint64_t entry = 0;
  for (;;) {
    std::uint64_t pair[2] = {};
    if (bits64) {
      if (std::fread(pair, 8, 2, file) != 2) break;
    } else {
      std::uint32_t small[2];
      if (std::fread(small, 4, 2, file) != 2) break;
      pair[0] = small[0];
      pair[1] = small[1];
    }
    // A pair of type 0 ends the vector.
    if (pair[0] == 0) break;
    if (pair[0] == 9) entry = pair[1];  // AT_ENTRY
  }
  std::fclose(file);
  return entry;
}

}  // namespace

void take_streams(const Launch& launch) {
  if (!launch.streams) return;
  // A copy made onto another number loses close-on-exec, so streams opened with that flag still
  // reach the program as 0, 1 and 2.
  for (int fd = 0; fd < 3; ++fd) dup2(launch.streams[fd], fd);
}

void confine(const Launch& launch) {
  if (launch.filter.empty()) return;
  // The length counts instructions of 8 bytes: a filter of 80 bytes has 10.
  sock_fprog program{static_cast<unsigned short>(launch.filter.size() / sizeof(sock_filter)),
                     reinterpret_cast<sock_filter*>(const_cast<char*>(launch.filter.data()))};
  // Without this flag the kernel refuses a filter from an unprivileged process.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "kit trace: cannot load the seccomp filter: %s\n", std::strerror(errno));
    _exit(127);
  }
}

std::unique_ptr<Target> start_native(const Launch& launch) {
  std::vector<char*> argv;
  for (const std::string& word : launch.command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("kit trace: fork");
    return nullptr;
  }
  if (pid == 0) {
    if (!launch.preload.empty()) {
      const char* others = std::getenv("LD_PRELOAD");
      std::string preload = launch.preload + (others && *others ? std::string(":") + others : "");
      setenv("LD_PRELOAD", preload.c_str(), 1);
    }
    take_streams(launch);
    // Asked for before confine(), as the filter, which outlives the exec, might refuse ptrace.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    confine(launch);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "kit trace: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status;
  // A traced child stops as its exec succeeds, before the new program's first instruction. If the
  // exec failed it has exited with 127 instead, and there is no target.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return nullptr;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_EXITKILL);
  std::string path = "/proc/" + std::to_string(pid) + "/mem";
  // Opened after the exec, because the descriptor stays tied to the address space the process had
  // when it was opened.
  int memory = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (memory < 0) {
    std::perror("kit trace: /proc/PID/mem");
    ::kill(pid, SIGKILL);
    return nullptr;
  }
  // A PIE whose file says 0x1060 and which starts at 0x555555555060 has bias 0x555555554000; a
  // program at fixed addresses has 0.
  return std::make_unique<PtraceTarget>(pid, memory, entry_of(pid, launch.bits64) - launch.entry);
}

}  // namespace trace
