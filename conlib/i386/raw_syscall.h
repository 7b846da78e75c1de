// Linux system calls made directly on i386, without the C library: the
// library's object may ask the linker for nothing but four C library
// functions. (x86_64/raw_syscall.h is the same for x86-64.)
#pragma once

namespace sys {

constexpr long read = 3;
constexpr long write = 4;
constexpr long close = 6;
constexpr long pipe2 = 331;
constexpr long o_cloexec = 02000000;

// INT 0x80: the number in EAX, the arguments in EBX, ECX and EDX; the result
// (or -errno) comes back in EAX.
inline long call(long number, long a, long b = 0, long c = 0) {
  long result;
  asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(a), "c"(b), "d"(c) : "memory");
  return result;
}

}  // namespace sys
