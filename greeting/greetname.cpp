// Asks for the user's name and greets it, talking to the kernel directly:
// when all goes well, four system calls (write, read, write, write) and exit.
// No function of the C library runs after the start-up code has called main.
//
// A write that fails ends the program: one line on standard error, such as
// "greetname: write error: No space left on device", and exit status 1.
#include <array>
#include <cerrno>
#include <cstddef>

namespace {

// A text as a fixed-length cell without the terminating NUL.
template <std::size_t n>
consteval std::array<char, n - 1> without_nul(const char (&text)[n]) {
  std::array<char, n - 1> bytes{};
  for (std::size_t k = 0; k + 1 < n; ++k) bytes[k] = text[k];
  return bytes;
}

// x86-64 Linux system call numbers.
constexpr long sys_read = 0;
constexpr long sys_write = 1;
constexpr long sys_exit = 60;

// One system call with up to three arguments. The kernel returns in rax and
// overwrites rcx and r11; "memory" because read stores into our buffer.
long system_call(long number, long arg1, long arg2 = 0, long arg3 = 0) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(arg1), "S"(arg2), "d"(arg3)
               : "rcx", "r11", "memory");
  return result;
}

long address(const char* cell) { return reinterpret_cast<long>(cell); }

// The line that reports a failed write, whole, so that it takes one write.
struct failure_line {
  long error;  // the kernel's error number; 0 for one we have no text for
  std::array<char, 64> text;
  long length;
};

// The reasons are the C library's texts for these error numbers.
template <std::size_t n>
consteval failure_line line_for(long error, const char (&reason)[n]) {
  constexpr char prefix[] = "greetname: write error";
  failure_line line{error, {}, 0};
  auto append = [&line](const char* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) line.text[static_cast<std::size_t>(line.length++)] = bytes[k];
  };
  append(prefix, sizeof prefix - 1);
  if (n > 1) {
    append(": ", 2);
    append(reason, n - 1);
  }
  append("\n", 1);
  return line;
}

constexpr failure_line failure_lines[] = {
    line_for(EBADF, "Bad file descriptor"),
    line_for(ENOSPC, "No space left on device"),
    line_for(EPIPE, "Broken pipe"),
    line_for(EIO, "Input/output error"),
    line_for(EFBIG, "File too large"),
    line_for(EDQUOT, "Disk quota exceeded"),
    line_for(EAGAIN, "Resource temporarily unavailable"),
    line_for(EINVAL, "Invalid argument"),
    line_for(0, ""),  // any other error; stays last
};

// Writes all `length` bytes, again from where a short write stopped. Returns
// 0, or the error number of the write that failed (-1 when a write made no
// progress without naming an error).
long write_all(long descriptor, const char* bytes, long length) {
  while (length > 0) {
    long written = system_call(sys_write, descriptor, address(bytes), length);
    if (written < 0) return -written;
    if (written == 0) return -1;
    bytes += written;
    length -= written;
  }
  return 0;
}

[[noreturn]] void exit_with(long status) {
  system_call(sys_exit, status);
  __builtin_unreachable();
}

// Writes to standard output; a failure is reported and ends the program.
void write_out(const char* bytes, long length) {
  long error = write_all(1, bytes, length);
  if (error == 0) return;
  const failure_line* line = failure_lines;
  while (line->error != 0 && line->error != error) ++line;
  write_all(2, line->text.data(), line->length);  // nothing is left to tell if this fails too
  exit_with(1);
}

}  // namespace

static const auto msg1 = without_nul("Escreva seu nome:\n");  // prompt
static auto msg2 = without_nul("                 \n");        // receives the name; echoed whole
static const auto msg3 = without_nul("Boa tarde ");           // greeting before the echo
static constexpr long len1 = sizeof msg1;
static constexpr long len2 = sizeof msg2;
static constexpr long len3 = sizeof msg3;
static_assert(len1 == 18 && len2 == 18 && len3 == 10);

int main() {
  write_out(msg1.data(), len1);
  // The read's result is not examined: what it did not fill keeps its spaces.
  system_call(sys_read, 0, address(msg2.data()), len2);
  write_out(msg3.data(), len3);
  write_out(msg2.data(), len2);
  // The process ends here, without the C library's exit processing.
  exit_with(0);
}
