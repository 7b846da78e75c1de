// check-program [--trace] LIMITS PROGRAM [ARG...]: runs one program of a check under
// the check's limits. `./kit check` makes a case's $PROG a script that starts
// this, and builds a submission through it. It starts once for each run of a
// program, so it is a small C++ program rather than a script: an interpreter
// would cost more to start than most programs under check take to run.
//
// LIMITS is the check's file of limits, one "name value" a line (written by
// tools/kitcheck/sandbox.py): cpu (seconds), memory (bytes of address space),
// file-size (bytes), processes, and qemu-reserved and qemu-memory (the
// guest's address space under qemu-i386, and qemu's own). The limits hold the
// program and whatever it starts; the whole sandbox, this runner included, is
// under the sandbox's own (check-case). A
// 32-bit program starts through the kit's runner (build/run32, beside the
// LIMITS file's folder) the way it would take (KIT_RUN32, or the way the build
// chose); under qemu-i386, the guest's address space is reserved below the
// memory limit (QEMU_RESERVED_VA, qemu's -R), and qemu gets its own room on
// top, so that the program has the same memory either way.
//
// Exits as a shell shows the program's end: its exit status, or 128 + the
// signal that ended it. When the program ended through a limit or a signal,
// one line on descriptor 9 (the record of the case, which the case's
// supervisor opens; tools/kitcheck/record.py; nothing is written when it is
// closed) says how:
//   timeout cpu        its CPU time ran out (SIGXCPU at the limit, SIGKILL at
//                      the hard limit a second later, having used half of it
//                      at least), or a child's that it waited for (it and its
//                      children used it all)
//   timeout wall       the case's wall time ran out while it ran: at the end
//                      that the case's supervisor gives its programs
//                      (KIT_CHECK_PROGRAM_END, in CLOCK_MONOTONIC seconds, a
//                      little before the case's own; later by the time
//                      that the slot's group has been starved since the
//                      case started, KIT_CHECK_STARVED, case_record.h), it
//                      is sent SIGXCPU, so
//                      that the fault catcher reports where it was, and is
//                      killed a moment later
//   output-limit file  it wrote a file beyond the file size limit (SIGXFSZ)
//   crash load:BYTES   it failed, and what it must map to load (its code,
//                      data and .bss), BYTES, is beyond the memory limit
//   crash SIGNAME      any other signal, SIGXCPU or SIGKILL too when it did
//                      not use its CPU time (sent by the program itself)
// The program runs with the kit's fault catcher preloaded (build/lib/
// libkitfault32.so or libkitfault64.so, where the stage has it): when it
// leaves a record (the program ended by a signal, or through the exit system
// call), tools/fault-report tells it, and each line of that report follows
// in the case's record as "report HEX", the line's bytes in hexadecimal, so
// that no text of it can pass for a line of the kit's.
// The CPU time is the program's and its children's that it waited for, or,
// where the slot has a control group (descriptor 10, case_record.h), all
// that the group used while the program ran, which counts what it started
// and did not wait for too.
// With --trace (./kit check --trace), the program runs under the kit's
// tracer (bin/kit-trace in LIMITS's folder; its sources, the learner's, are
// named one a line in PROGRAM.sources), natively or through the emulator
// that LIMITS's folder names in emulator32 or emulator64 (one word a line;
// an empty file: none). The tracer loads the sandbox's whole seccomp filter
// (program.bpf in LIMITS's folder, where the stage has one) into the
// program before it starts, so that the program may trace nothing though the
// tracer may; the tracer's findings go to a file that the program cannot
// reach, and each line of them follows in the case's record as
// "finding HEX".
// The program gets neither descriptor 9, 10 nor 11, nor the limits of this program. Once
// it has ended, what it started and left behind in its process group is
// killed, so that nothing of it outlives its run.
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "case_record.h"
#include "runtime_files.h"

extern char** environ;

namespace {

using case_record::mark;
using case_record::marks_fd;

// How an i386 program starts: ELF's magic number, then ELFCLASS32.
constexpr char elf32[] = {0x7f, 'E', 'L', 'F', 1};
// An x86-64 program: ELFCLASS64, and at byte 18 the machine, EM_X86_64.
constexpr char elf64[] = {0x7f, 'E', 'L', 'F', 2};
constexpr char x86_64_machine[] = {0x3e, 0};

// The most of a fault report that goes into the record, which holds 64 KiB
// (each byte in two hexadecimal digits), and of the tracer's findings.
constexpr size_t most_report_bytes = 16 << 10;
constexpr size_t most_finding_bytes = 4 << 10;

// How long a program stopped at the wall time has to report where it was.
constexpr int report_ms = 500;

struct limits {
  long long cpu = -1;
  long long memory = -1;
  long long file_size = -1;
  long long processes = -1;
  long long qemu_reserved = -1;
  long long qemu_memory = -1;
};

// The room that qemu needs for itself, beyond its guest's address space.
long long qemu_room(const limits& limit) { return limit.qemu_memory - limit.qemu_reserved; }

// Reads the file of limits; false unless it names each limit.
bool read_limits(const char* path, limits& found) {
  const struct {
    const char* name;
    long long* value;
  } names[] = {
      {"cpu", &found.cpu},
      {"memory", &found.memory},
      {"file-size", &found.file_size},
      {"processes", &found.processes},
      {"qemu-reserved", &found.qemu_reserved},
      {"qemu-memory", &found.qemu_memory},
  };
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return false;
  char name[32];
  long long value = 0;
  while (std::fscanf(file, "%31s %lld", name, &value) == 2) {
    for (const auto& limit : names) {
      if (std::strcmp(name, limit.name) == 0) *limit.value = value;
    }
  }
  std::fclose(file);
  for (const auto& limit : names) {
    if (*limit.value < 0) return false;
  }
  return true;
}

// The first line of a file, without its line end ("" when there is none).
void read_line(const char* path, char* line, size_t size) {
  line[0] = '\0';
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return;
  if (std::fgets(line, static_cast<int>(size), file) == nullptr) line[0] = '\0';
  line[std::strcspn(line, "\r\n")] = '\0';
  std::fclose(file);
}

// Adds each line of TOLD to the case's record as "STATUS HEX" (its bytes in
// hexadecimal, "-" for an empty line), up to MOST bytes of them: what a
// program may have spoiled cannot pass for a line of the kit's. True when
// some were left out.
bool record_lines(FILE* told, const char* status, size_t most) {
  char line[1024];
  size_t kept = 0;
  bool cut = false;
  while (std::fgets(line, sizeof line, told) != nullptr) {
    const size_t length = std::strcspn(line, "\n");
    cut = cut || kept + length > most;
    if (cut) continue;
    kept += length;
    char hex[2 * sizeof line + 16];
    size_t at = static_cast<size_t>(std::snprintf(hex, sizeof hex, "%s ", status));
    for (size_t i = 0; i < length; ++i) {
      at += static_cast<size_t>(
          std::snprintf(hex + at, sizeof hex - at, "%02x", static_cast<unsigned char>(line[i])));
    }
    if (length == 0) at += static_cast<size_t>(std::snprintf(hex + at, sizeof hex - at, "-"));
    hex[at++] = '\n';
    if (write(marks_fd, hex, at) < 0) break;
  }
  return cut;
}

// Runs tools/fault-report on the catcher's record and adds each line it
// prints to the case's record, as "report HEX". What it says on standard
// error (a record it cannot read) goes nowhere: the record is the program's
// to spoil.
void tell_fault(const char* tool, const char* record, const char* program, int status) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  char shown_status[16];
  std::snprintf(shown_status, sizeof shown_status, "%d", status);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(marks_fd);
    close(case_record::cpu_usage_fd);
    close(case_record::pressure_fd);
    for (const char* name : {"LD_PRELOAD", "KIT_PRELOAD", "KIT_FAULT_REPORT", "KIT_FAULT_WATCHED"})
      unsetenv(name);
    char* const command[] = {const_cast<char*>(tool), const_cast<char*>(record), const_cast<char*>(program),
                             shown_status, nullptr};
    execve(tool, command, environ);
    _exit(127);
  }
  close(pipe_fds[1]);
  FILE* told = pid > 0 ? fdopen(pipe_fds[0], "r") : nullptr;
  if (told == nullptr) {
    close(pipe_fds[0]);
  } else {
    record_lines(told, "report", most_report_bytes);
    std::fclose(told);
  }
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// The address space that the segments of a program's file take when it is
// loaded (PT_LOAD, in whole pages); 0 when it cannot be read as ELF.
template <typename Header, typename Segment>
long long load_size(int fd) {
  Header header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      header.e_phentsize != sizeof(Segment)) {
    return 0;
  }
  constexpr unsigned long long page = 4096;
  long long total = 0;
  for (unsigned i = 0; i < header.e_phnum && i < 64; ++i) {
    Segment segment{};
    const off_t at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) return 0;
    if (segment.p_type != PT_LOAD) continue;
    const unsigned long long start = segment.p_vaddr / page * page;
    const unsigned long long end = (segment.p_vaddr + segment.p_memsz + page - 1) / page * page;
    total += static_cast<long long>(end - start);
  }
  return total;
}

// The end of the case's wall time, on the clock of now(), as the
// supervisor gives it (KIT_CHECK_PROGRAM_END); 0 without one.
double wall_end() {
  const char* given = std::getenv("KIT_CHECK_PROGRAM_END");
  char* rest = nullptr;
  const double end = given != nullptr ? std::strtod(given, &rest) : 0;
  return given == nullptr || rest == given || *rest != '\0' || end <= 0 ? 0 : end;
}

// The time the slot's group had been starved when the case started
// (KIT_CHECK_STARVED), which moves the end of its wall time later by as
// much as the group is starved since; -1 without one.
long long starved_at_start() {
  const char* starved = std::getenv("KIT_CHECK_STARVED");
  return starved != nullptr ? std::strtoll(starved, nullptr, 10) : -1;
}

// Waits for the program until the end of its case's wall time (end, from
// wall_end, later by the time its slot's group was starved since
// starved_before; none when end is 0); then sends it SIGXCPU, for the fault
// catcher to report where it is, and kills it when it has not ended a
// moment later. True when the wall time ended it.
bool wait_within_wall(pid_t pid, double end, long long starved_before) {
  if (end <= 0) return false;
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended < 0) return false;
  pollfd watched{ended, POLLIN, 0};
  for (double left; (left = end + case_record::starved_since(starved_before) - now()) > 0;) {
    if (poll(&watched, 1, static_cast<int>(left * 1000) + 1) > 0) break;
  }
  const bool stopped = poll(&watched, 1, 0) == 0;
  if (stopped) {
    kill(pid, SIGXCPU);
    // Its time to report does not run while its group is starved either.
    const long long starved_then = case_record::starved_us();
    const double report_end = now() + report_ms / 1000.0;
    for (double left; (left = report_end + case_record::starved_since(starved_then) - now()) > 0;) {
      if (poll(&watched, 1, static_cast<int>(left * 1000) + 1) > 0) break;
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  close(ended);
  return stopped;
}

void set_limit(int resource, long long soft, long long hard) {
  const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
  if (setrlimit(resource, &limit) != 0) {
    std::fprintf(stderr, "check-program: cannot set a limit: %s\n", std::strerror(errno));
    _exit(127);
  }
}

// In the child: a process group of its own, without the record, under the
// limits, SIGPIPE and SIGXFSZ back to their default action; then the
// program. When it cannot start, says why and exits with 127, as a shell
// would.
[[noreturn]] void start(char** argv, const limits& limit, long long memory, long long cpu) {
  setpgid(0, 0);
  close(marks_fd);
  close(case_record::cpu_usage_fd);
  close(case_record::pressure_fd);
  set_limit(RLIMIT_CPU, cpu, cpu + 1);
  set_limit(RLIMIT_AS, memory, memory);
  set_limit(RLIMIT_FSIZE, limit.file_size, limit.file_size);
  set_limit(RLIMIT_NPROC, limit.processes, limit.processes);
  set_limit(RLIMIT_CORE, 0, 0);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  unsetenv("KIT_CHECK_PROGRAM_END");
  unsetenv("KIT_CHECK_STARVED");
  execve(argv[0], argv, environ);
  std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

// Waits until the program ends, holding it to the CPU time as the kernel
// holds a process to its own, but with all that the slot's group used
// since it started (before: the group's time then, in nanoseconds): at the
// limit, SIGXCPU to the program's process group (its fault catcher tells
// where it was), at a second more, SIGKILL. True when the time ran out. It
// wakes when the program ends, or when the time could be spent, all
// processors busy; it returns at the end of the case's wall time (end, from
// wall_end, later by the time the group was starved since starved_before),
// which wait_within_wall then keeps.
bool spend_cpu(pid_t pid, long long before, double cpu, double end, long long starved_before) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const double processors = static_cast<double>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  bool spent = false;
  for (;;) {
    const double used = static_cast<double>(case_record::cpu_usage_ns() - before) / 1e9;
    if (used >= cpu + 1) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    if (used >= cpu && !spent) {
      spent = true;
      kill(-pid, SIGXCPU);
      kill(pid, SIGXCPU);
    }
    pollfd watched{ended, POLLIN, 0};
    const double next = spent ? cpu + 1 : cpu;
    int wait_ms = static_cast<int>(std::max(10.0, (next - used) / processors * 1000));
    if (end > 0) {
      const double left = end + case_record::starved_since(starved_before) - now();
      if (left <= 0) break;
      wait_ms = std::min(wait_ms, static_cast<int>(left * 1000) + 1);
    }
    if (ended < 0 || poll(&watched, 1, wait_ms) > 0) break;
  }
  if (ended >= 0) close(ended);
  return spent;
}

// The command that runs a program under the tracer, and the file of its
// findings: in the scratch directory, unlinked at once, so that only this
// runner and the tracer hold it.
struct traced {
  static constexpr int most_words = 512;
  char* argv[most_words] = {};
  char text[32768] = {};
  size_t used = 0;
  int count = 0;
  int findings = -1;

  bool add(const char* word) {
    const size_t length = std::strlen(word) + 1;
    if (count + 1 >= most_words || used + length > sizeof text) return false;
    argv[count++] = static_cast<char*>(std::memcpy(text + used, word, length));
    used += length;
    return true;
  }

  // Adds OPTION before each line of the file at PATH (none when it is missing).
  bool add_lines(const char* option, const char* path) {
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return true;
    char line[4096];
    bool added = true;
    while (added && std::fgets(line, sizeof line, file) != nullptr) {
      line[std::strcspn(line, "\n")] = '\0';
      if (line[0] != '\0') added = add(option) && add(line);
    }
    std::fclose(file);
    return added;
  }

  // The tracer's command for the program and its arguments (COMMAND, ending
  // with a null pointer); emulated tells whether the program runs through an
  // emulator on this machine.
  bool make(const char* limits_path, int folder, char** command, bool is32, bool emulated) {
    const char* program = command[0];
    char path[4096];
    const char* scratch = std::getenv("TMPDIR");
    std::snprintf(path, sizeof path, "%s/kit-findings.XXXXXX", scratch != nullptr ? scratch : "/tmp");
    findings = mkstemp(path);
    if (findings < 0) {
      std::fprintf(stderr, "check-program: cannot keep the tracer's findings: %s\n", std::strerror(errno));
      return false;
    }
    unlink(path);
    char number[16];
    std::snprintf(number, sizeof number, "%d", findings);
    std::snprintf(path, sizeof path, "%.*sbin/kit-trace", folder, limits_path);
    bool made = add(path) && add("--findings") && add(number);
    std::snprintf(path, sizeof path, "%.*sprogram.bpf", folder, limits_path);
    if (access(path, R_OK) == 0) made = made && add("--seccomp") && add(path);
    std::snprintf(path, sizeof path, "%s.sources", program);
    made = made && add_lines("--source", path);
    if (emulated) {
      std::snprintf(path, sizeof path, "%.*semulator%d", folder, limits_path, is32 ? 32 : 64);
      made = made && add_lines("--emulator", path);
    }
    made = made && add("--");
    for (char** word = command; made && *word != nullptr; ++word) made = add(*word);
    if (!made) std::fputs("check-program: the tracer's command is too long\n", stderr);
    return made;
  }

  // Adds the tracer's findings to the case's record.
  void record_findings() const {
    if (findings < 0 || lseek(findings, 0, SEEK_SET) != 0) return;
    const int copy = dup(findings);
    FILE* told = copy >= 0 ? fdopen(copy, "r") : nullptr;
    if (told == nullptr) return;
    const bool cut = record_lines(told, "finding", most_finding_bytes);
    std::fclose(told);
    char note[] = "kit trace: more findings left out\n";
    FILE* said = cut ? fmemopen(note, sizeof note - 1, "r") : nullptr;
    if (said == nullptr) return;
    record_lines(said, "finding", sizeof note);
    std::fclose(said);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool tracing = argc > 1 && std::strcmp(argv[1], "--trace") == 0;
  if (tracing) {
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fputs("usage: check-program [--trace] LIMITS PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const char* limits_path = argv[1];
  const char* program = argv[2];
  limits limit;
  if (!read_limits(limits_path, limit)) {
    std::fprintf(stderr, "check-program: %s: not a file of limits\n", limits_path);
    return 2;
  }

  // The program's class and machine: one of the kit's helpers may be run,
  // not read.
  char head[20] = {};
  const int fd = open(program, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, head, sizeof head) < 0) head[0] = '\0';
  } else if (errno != EACCES) {
    std::fprintf(stderr, "%s: %s\n", program, std::strerror(errno));
    return 127;
  }
  const bool is32 = std::memcmp(head, elf32, sizeof elf32) == 0;
  const bool is_x86_64 =
      std::memcmp(head, elf64, sizeof elf64) == 0 && std::memcmp(head + 18, x86_64_machine, 2) == 0;
  long long loaded = 0;
  if (fd >= 0) {
    loaded = is32        ? load_size<Elf32_Ehdr, Elf32_Phdr>(fd)
             : is_x86_64 ? load_size<Elf64_Ehdr, Elf64_Phdr>(fd)
                         : 0;
    close(fd);
  }

  // The kit's folder in the stage: the file of limits lies in it.
  const char* slash = std::strrchr(limits_path, '/');
  const int folder = slash == nullptr ? 0 : static_cast<int>(slash - limits_path + 1);
  char run_path[4096];
  long long memory = limit.memory;
  char** run = argv + 2;
  bool emulated = false;
  // The fault catcher goes into the program alone: through the runner's
  // KIT_PRELOAD where an emulator starts it.
  const char* preload = "LD_PRELOAD";
  if (is32) {
    char way[64];
    const char* forced = std::getenv("KIT_RUN32");
    if (forced != nullptr && *forced != '\0') {
      std::snprintf(way, sizeof way, "%s", forced);
    } else {
      char way_path[4096];
      std::snprintf(way_path, sizeof way_path, "%.*sbuild/%s", folder, limits_path, runtime_files::run32_way);
      read_line(way_path, way, sizeof way);
    }
    setenv("KIT_RUN32", way, 1);
    std::snprintf(run_path, sizeof run_path, "%.*sbuild/%s", folder, limits_path, runtime_files::run32);
    // argv[1], the file of limits, gives its place to the runner.
    argv[1] = run_path;
    run = argv + 1;
    preload = "KIT_PRELOAD";
    emulated = std::strcmp(way, "qemu") == 0;
    if (emulated) {
      char reserved[32];
      std::snprintf(reserved, sizeof reserved, "0x%llx", limit.qemu_reserved);
      setenv("QEMU_RESERVED_VA", reserved, 1);
      memory = limit.qemu_memory;
    }
  } else if (is_x86_64) {
    // On a machine that runs x86-64 programs through qemu-x86_64 (arm64),
    // the build has a runner for them too, and qemu gets its room on top.
    std::snprintf(run_path, sizeof run_path, "%.*sbuild/%s", folder, limits_path, runtime_files::run64);
    if (access(run_path, X_OK) == 0) {
      argv[1] = run_path;
      run = argv + 1;
      preload = "KIT_PRELOAD";
      memory += qemu_room(limit);
      emulated = true;
    }
  }

  char catcher[4096];
  char report[4096];
  std::snprintf(catcher, sizeof catcher, "%.*sbuild/%s", folder, limits_path,
                is32 ? runtime_files::lib_libkitfault32_so : runtime_files::lib_libkitfault64_so);
  const char* scratch = std::getenv("TMPDIR");
  std::snprintf(report, sizeof report, "%s/kit-fault.%d", scratch != nullptr ? scratch : "/tmp",
                static_cast<int>(getpid()));
  const bool caught = (is32 || is_x86_64) && access(catcher, R_OK) == 0;
  // Under the tracer, which starts the program either way and gives the
  // catcher to it alone.
  traced tracer;
  if (tracing && (is32 || is_x86_64)) {
    if (!tracer.make(limits_path, folder, argv + 2, is32, emulated)) return 127;
    run = tracer.argv;
    preload = "KIT_PRELOAD";
  }
  if (caught) {
    unlink(report);
    setenv("KIT_FAULT_REPORT", report, 1);
    setenv("KIT_FAULT_WATCHED", "1", 1);
    const char* before = std::getenv(preload);
    char preloaded[8192];
    std::snprintf(preloaded, sizeof preloaded, "%s%s%s", catcher, before != nullptr && *before ? ":" : "",
                  before != nullptr ? before : "");
    setenv(preload, preloaded, 1);
  }

  const long long group_before = case_record::cpu_usage_ns();
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "check-program: cannot start %s: %s\n", program, std::strerror(errno));
    return 127;
  }
  // Where the slot's group counts the CPU time, it is the limit: each
  // process's own limit lies a second beyond, so that the group's total,
  // which a child reaches first, decides.
  const bool counted = group_before >= 0;
  if (pid == 0) start(run, limit, memory, counted ? limit.cpu + 1 : limit.cpu);
  const double end = wall_end();
  const long long starved_before = starved_at_start();
  const bool out_of_cpu =
      counted && spend_cpu(pid, group_before, static_cast<double>(limit.cpu), end, starved_before);

  const bool out_of_wall = wait_within_wall(pid, end, starved_before);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  // The CPU time of the program and of the children it waited for. The
  // kernel reports less than the limit measured (a tenth less, on a busy
  // virtual machine): a run that the limit's signals ended used half of it
  // at least; one that used it all ran out of it, in a child if not itself.
  // Where the slot has a control group, its accounting holds every
  // process the program started, waited for or not, to the nanosecond.
  const long long group_after = case_record::cpu_usage_ns();
  const double waited = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const double grouped = group_before >= 0 && group_after >= group_before
                             ? static_cast<double>(group_after - group_before) / 1e9
                             : 0;
  const double used = std::max(waited, grouped);
  const double cpu = static_cast<double>(limit.cpu);
  const int ended_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (out_of_cpu || used >= cpu || ((ended_by == SIGXCPU || ended_by == SIGKILL) && used >= cpu / 2)) {
    mark("timeout", "cpu");
  } else if (out_of_wall) {
    mark("timeout", "wall");
  } else if (ended_by == SIGXFSZ) {
    mark("output-limit", "file");
  } else if (loaded > limit.memory && (ended_by != 0 || WEXITSTATUS(status) != 0)) {
    // It could not load: the kernel ends it with SIGSEGV, qemu with a
    // message and status 1.
    char why[32];
    std::snprintf(why, sizeof why, "load:%lld", loaded);
    mark("crash", why);
  } else if (ended_by != 0) {
    char name[32];
    const char* abbreviation = sigabbrev_np(ended_by);
    if (abbreviation != nullptr) {
      std::snprintf(name, sizeof name, "SIG%s", abbreviation);
    } else {
      std::snprintf(name, sizeof name, "SIG%d", ended_by);
    }
    mark("crash", name);
  }
  const int shown_status = ended_by == 0 ? WEXITSTATUS(status) : 128 + ended_by;
  tracer.record_findings();
  if (caught && access(report, F_OK) == 0) {
    char tool[4096];
    std::snprintf(tool, sizeof tool, "%.*stools/fault-report", folder, limits_path);
    if (out_of_wall) setenv("KIT_FAULT_STOPPED", "wall", 1);
    tell_fault(tool, report, program, shown_status);
    unlink(report);
  }
  return shown_status;
}
