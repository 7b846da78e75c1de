// Linux system calls made directly, without the C library: the library's
// object may ask the linker for nothing but four C library functions.
// One definition per processor, beside each other.
#pragma once

#include <cstdint>

namespace sys {

#if defined(__i386__)

constexpr long read = 3;
constexpr long write = 4;
constexpr long close = 6;
constexpr long pipe2 = 331;

// INT 0x80: the number in EAX, the arguments in EBX, ECX and EDX; the result
// (or -errno) comes back in EAX.
inline long call(long number, long a, long b = 0, long c = 0) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

#elif defined(__x86_64__)

constexpr long read = 0;
constexpr long write = 1;
constexpr long close = 3;
constexpr long pipe2 = 293;

// SYSCALL: the number in RAX, the arguments in RDI, RSI and RDX; the kernel
// overwrites RCX and R11.
inline long call(long number, long a, long b = 0, long c = 0) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
}

#else
#error "raw_syscall.h knows i386 and x86-64 only"
#endif

constexpr long o_cloexec = 02000000;

}  // namespace sys
