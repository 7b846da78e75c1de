// The fault catcher: a small library that the kit preloads into a learner's
// program. It costs nothing until the program ends badly. When a fatal signal
// arrives it writes what it saw (the signal, the registers, the stack above
// the stack pointer and the process's memory map) to the record file named
// by KIT_FAULT_REPORT; with KIT_FAULT_TOOL set, it then runs that tool
// (tools/fault-report RECORD PROGRAM STATUS), which tells the learner on
// standard error what the record means. Then it lets the signal end the
// program as it would have, so that its exit status stays 128 + the signal.
//
// With KIT_FAULT_WATCHED set, a process waits for the program and reads the
// record file afterwards: the catcher then creates the file when the program
// starts and removes it when the C library's exit runs, so that a file that
// is still there after a normal exit means the program ended with the exit
// system call, and the C library's buffer was never written.
//
// What the program printed that the C library still held for it (all of it
// when standard output is a file or a pipe, an unfinished line in a
// terminal) is written out before the report, so that the report follows it.
//
// Nothing of this shows to the program: the catcher takes the kit's variables
// out of the environment, holds no descriptor open, and leaves alone a signal
// that the program was started with ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine.h"          // the processor's own
#include "readable_memory.h"  // reads memory that may not be readable

namespace {

constexpr int caught_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGINT, SIGXCPU};

// How much of the stack above the stack pointer the record holds, and how
// much below it (where a ret or a pop took its word from).
constexpr std::size_t stack_above = 4 * page_bytes;
constexpr std::size_t stack_below = 64;

char report_path[4096];
char tool_path[4096];  // empty: the process that waits tells the record
bool watched = false;
pid_t owner = 0;  // the process that the report is about, not a child of it

// Room to run the handler on when the fault is the stack itself; large enough
// for the signal frame of a processor with AMX's tile state.
alignas(16) char handler_stack[128 * 1024];

// The record's text, written straight to the file: the handler cannot use the
// program's streams. Also the text sink of conlib's register dump.
struct record {
  int fd;

  void write_bytes(const void* bytes, std::size_t size) const {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
      ssize_t written = ::write(fd, at, size);
      if (written <= 0) return;
      at += written;
      size -= static_cast<std::size_t>(written);
    }
  }
  void print(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
    char text[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0)
      write_bytes(
          text, length < static_cast<int>(sizeof text) ? static_cast<std::size_t>(length) : sizeof text - 1);
  }
  void put(int c) const {
    char byte = static_cast<char>(c);
    write_bytes(&byte, 1);
  }
};

// The stack from a little below the stack pointer up to stack_above above it,
// or to the first page that cannot be read: "stack ADDRESS SIZE", a line end,
// then the bytes.
void write_stack(const record& out, machine_word sp) {
  static unsigned char bytes[stack_below + stack_above];
  memory_reader reader;
  machine_word from = sp >= stack_below ? sp - stack_below : 0;
  std::size_t size = 0;
  while (size < sizeof bytes) {
    machine_word at = from + size;
    std::size_t chunk = page_bytes - at % page_bytes;
    if (chunk > sizeof bytes - size) chunk = sizeof bytes - size;
    if (!reader.copy(bytes + size, at, chunk)) break;
    size += chunk;
  }
  out.print("stack %#llx %zu\n", static_cast<unsigned long long>(from), size);
  out.write_bytes(bytes, size);
  out.print("\n");
}

// For a division error, the program's own writable data (its file's
// writable mappings and the anonymous one right after them, .bss's tail), up
// to data_most bytes: a divisor in memory is then known to the report.
// "memory ADDRESS SIZE", a line end, the bytes, a line end; for each piece.
constexpr std::size_t data_most = 64 * 1024;

void write_data(const record& out) {
  static char program[4096];
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (length <= 0 || maps < 0) {
    if (maps >= 0) close(maps);
    return;
  }
  program[length] = '\0';
  static char text[64 * 1024];
  std::size_t size = 0;
  for (ssize_t n; size < sizeof text - 1 && (n = read(maps, text + size, sizeof text - 1 - size)) > 0;)
    size += static_cast<std::size_t>(n);
  close(maps);
  text[size] = '\0';
  std::size_t left = data_most;
  unsigned long long previous_end = 0;
  memory_reader reader;
  static unsigned char page[page_bytes];
  for (char* line = text; *line != '\0';) {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    unsigned long long low = 0, high = 0;
    char rights[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%llx-%llx %4s %*s %*s %*s %n", &low, &high, rights, &path_at) >= 3) {
      const char* path = path_at > 0 ? line + path_at : "";
      const bool own = std::strcmp(path, program) == 0;
      const bool tail = *path == '\0' && low == previous_end;
      if (rights[0] == 'r' && rights[1] == 'w' && (own || tail) && left > 0) {
        std::size_t piece = high - low < left ? static_cast<std::size_t>(high - low) : left;
        out.print("memory %#llx %zu\n", low, piece);
        for (std::size_t at = 0; at < piece; at += page_bytes) {
          std::size_t chunk = piece - at < page_bytes ? piece - at : page_bytes;
          if (!reader.copy(page, static_cast<machine_word>(low + at), chunk)) std::memset(page, 0, chunk);
          out.write_bytes(page, chunk);
        }
        out.print("\n");
        left -= piece;
      }
      previous_end = own ? high : 0;
    }
    if (end == nullptr) break;
    line = end + 1;
  }
}

void write_maps(const record& out) {
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  out.print("maps\n");
  char chunk[4096];
  for (ssize_t n; (n = read(maps, chunk, sizeof chunk)) > 0;)
    out.write_bytes(chunk, static_cast<std::size_t>(n));
  close(maps);
}

void write_record(int signal, const siginfo_t& info, const ucontext_t& state) {
  int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  record out{fd};
  out.print("kit-fault\nsignal %d\ncode %d\naddress %#llx\nbits %zu\nregisters\n", signal, info.si_code,
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(info.si_addr)),
            8 * sizeof(machine_word));
  format_reg_dump(out, registers_of(state));
  write_stack(out, sp_of(state));
  if (signal == SIGFPE) write_data(out);
  write_maps(out);
  close(fd);
}

// Runs the tool on the record, its output on the program's standard error,
// and waits for it: vfork and execve take no lock that the program may hold.
void tell(int signal) {
  static char program[4096];
  static char status[16];
  ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return;
  program[length] = '\0';
  std::snprintf(status, sizeof status, "%d", 128 + signal);
  char* argv[] = {tool_path, report_path, program, status, nullptr};
  pid_t tool = vfork();
  if (tool == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the tool prints the report on its output
    execve(tool_path, argv, environ);
    _exit(127);
  }
  while (tool > 0 && waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Writes out what the C library holds in standard output's buffer, as the
// stream's flush would, and says whether it ended a line (true when there
// was nothing). The fault may be inside the C library, in the middle of a
// printf that holds the stream's lock: so the stream is neither locked nor
// changed, its buffer's pointers are read through the kernel (a program that
// overwrote them gets nothing written, not a second fault), and the bytes
// are written from where they are. The process ends right after, so nothing
// writes them twice.
bool write_held_output() {
  FILE* stream = nullptr;
  FILE held;
  memory_reader reader;
  if (!reader.copy(&stream, reinterpret_cast<std::uintptr_t>(&stdout), sizeof stream) || stream == nullptr ||
      !reader.copy(&held, reinterpret_cast<std::uintptr_t>(stream), sizeof held))
    return true;
  const char* from = held._IO_write_base;
  const char* to = held._IO_write_ptr;
  if (from == nullptr || to <= from || held._fileno < 0) return true;
  char last = '\n';
  if (!reader.copy(&last, reinterpret_cast<std::uintptr_t>(to - 1), 1)) return true;
  record{held._fileno}.write_bytes(from, static_cast<std::size_t>(to - from));
  return last == '\n';
}

// Whether two descriptors lead to the same file or terminal.
bool same_file(int one, int other) {
  struct stat a, b;
  return fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  int saved_errno = errno;
  if (getpid() == owner) {
    const bool line_ended = write_held_output();
    // The report starts a line of its own, so that FILE:LINE stays the
    // first thing of a line: after an unfinished line of the program's, or
    // after the ^C that a terminal shows. (A check's report goes into the
    // case's record, not after the program's output.)
    if (tool_path[0] != '\0' && ((!line_ended && same_file(STDOUT_FILENO, STDERR_FILENO)) ||
                                 (signal == SIGINT && isatty(STDERR_FILENO))))
      record{STDERR_FILENO}.put('\n');
    write_record(signal, *info, *static_cast<const ucontext_t*>(context));
    if (tool_path[0] != '\0') tell(signal);
  }
  // The signal now ends the program as it would have without the catcher:
  // blocked while the handler runs, it arrives as the handler returns. Under
  // qemu-i386 the emulator then says so on standard error, which the report
  // already does.
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigaction(signal, &fatal, nullptr);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
  raise(signal);
  errno = saved_errno;
}

// Copies the variable NAME into `to` and takes it out of the environment;
// false when it is not there or does not fit.
bool take(const char* name, char (&to)[4096]) {
  const char* value = getenv(name);
  bool fits = value != nullptr && std::strlen(value) < sizeof to;
  if (fits) std::strcpy(to, value);
  unsetenv(name);
  return fits;
}

// Takes the catcher, the first entry of LD_PRELOAD, out of it: in place, so
// that the environment main sees is the one it would have had.
void forget_preload() {
  char* preload = getenv("LD_PRELOAD");
  if (preload == nullptr) return;
  char* rest = std::strchr(preload, ':');
  if (rest == nullptr) {
    unsetenv("LD_PRELOAD");
  } else {
    std::memmove(preload, rest + 1, std::strlen(rest + 1) + 1);
  }
}

__attribute__((constructor)) void install() {
  forget_preload();
  watched = getenv("KIT_FAULT_WATCHED") != nullptr;
  unsetenv("KIT_FAULT_WATCHED");
  if (!take("KIT_FAULT_TOOL", tool_path)) tool_path[0] = '\0';
  if (!take("KIT_FAULT_REPORT", report_path)) return;
  if (watched) {
    int fd = open(report_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    record{fd}.print("kit-started\n");
    close(fd);
  }
  owner = getpid();

  stack_t alternate = {};
  alternate.ss_sp = handler_stack;
  alternate.ss_size = sizeof handler_stack;
  sigaltstack(&alternate, nullptr);
  struct sigaction catcher = {};
  catcher.sa_sigaction = on_fatal_signal;
  catcher.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&catcher.sa_mask);
  for (int signal : caught_signals) {
    // One call each: a signal that was ignored gets its old state back.
    struct sigaction before;
    if (sigaction(signal, &catcher, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(signal, &before, nullptr);
    }
  }
}

// The C library's exit runs this: the program ended as it should, and the
// record file of a watched program goes.
__attribute__((destructor)) void uninstall() {
  if (watched && owner != 0 && getpid() == owner) unlink(report_path);
}

}  // namespace
