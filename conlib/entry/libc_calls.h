// The C library functions that the library calls, declared here instead of
// through <cstdio>: the C library's header renames scanf to __isoc99_scanf,
// and the object must ask the linker for exactly scanf, printf, getchar and
// putchar. (The library is also compiled with -fno-builtin, so that the
// compiler does not turn a printf into puts or putchar.)
#pragma once

extern "C" {
int printf(const char* format, ...);
int scanf(const char* format, ...);
int getchar();
int putchar(int c);
}
