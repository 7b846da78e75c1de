// Linux system calls made directly on x86-64, without the C library: the
// library's object may ask the linker for nothing but four C library
// functions. (i386/raw_syscall.h is the same for i386.)
#pragma once

namespace sys {

constexpr long read = 0;
constexpr long write = 1;
constexpr long close = 3;
constexpr long pipe2 = 293;
constexpr long o_cloexec = 02000000;

// SYSCALL: the number in RAX, the arguments in RDI, RSI and RDX; the result
// (or -errno) comes back in RAX; the kernel overwrites RCX and R11.
inline long call(long number, long a, long b = 0, long c = 0) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

}  // namespace sys
