// Asks for the user's name and greets it, talking to the kernel directly:
// four system calls (write, read, write, write) and exit. No function of the
// C library runs after the start-up code has called main.
#include <array>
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

}  // namespace

static const auto msg1 = without_nul("Escreva seu nome:\n");  // prompt
static auto msg2 = without_nul("                 \n");        // receives the name; echoed whole
static const auto msg3 = without_nul("Boa tarde ");           // greeting before the echo
static constexpr long len1 = sizeof msg1;
static constexpr long len2 = sizeof msg2;
static constexpr long len3 = sizeof msg3;
static_assert(len1 == 18 && len2 == 18 && len3 == 10);

int main() {
  // No result is examined: a short or failed call changes nothing that follows.
  system_call(sys_write, 1, address(msg1.data()), len1);
  system_call(sys_read, 0, address(msg2.data()), len2);
  system_call(sys_write, 1, address(msg3.data()), len3);
  system_call(sys_write, 1, address(msg2.data()), len2);
  // The process ends here, without the C library's exit processing.
  system_call(sys_exit, 0);
  __builtin_unreachable();
}
