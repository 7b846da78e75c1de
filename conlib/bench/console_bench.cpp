// What the calling contract costs: 10^6 calls of print_int and print_nl,
// beside the same printf and putchar calls made directly, both into
// /dev/null. Prints the times and the ratio library / direct on standard
// error, and the goal for this processor: at most 2.0, or 2.5 on one with
// AVX-512 (whose registers conlib64 saves). Built for conlib32 and for conlib64:
// a long is the width of EAX or RAX, which print_int prints.
//
// The times are the CPU time of the thread, its own and the kernel's for
// it: on a machine that other work shares, the time the thread waits for a
// processor would otherwise be counted against whichever side it fell on.
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int calls = 1000000;
constexpr int rounds = 9;
constexpr char int_format[] = "%li";

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void direct_calls() {
  for (long i = 0; i < calls; ++i) {
    std::printf(int_format, i);
    std::putchar('\n');
  }
}

// The routines keep every register and flag, so the call needs no clobbers.
// (The x86-64 build has no red zone, which the calls' pushes would overwrite.)
void library_calls() {
  for (long i = 0; i < calls; ++i) {
    asm volatile("call print_int\n\tcall print_nl" : : "a"(i) : "memory");
  }
}

// How long one run takes, in seconds.
double time_of(void (*run)()) {
  double start = seconds_now();
  run();
  std::fflush(stdout);
  return seconds_now() - start;
}

}  // namespace

int main() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(stderr, "console_bench: cannot open /dev/null\n");
    return 1;
  }
  // The best of several runs each, taken in turns, so that both see the
  // machine alike.
  double direct = 1e30, library = 1e30;
  for (int round = 0; round < rounds; ++round) {
    direct = std::min(direct, time_of(direct_calls));
    library = std::min(library, time_of(library_calls));
  }
  std::fprintf(stderr, "%d x (print_int, print_nl) to /dev/null, best of %d, in CPU time:\n", calls, rounds);
  std::fprintf(stderr, "  printf and putchar directly        %7.3f s\n", direct);
  std::fprintf(stderr, "  print_int and print_nl             %7.3f s\n", library);
  const double goal = __builtin_cpu_supports("avx512f") ? 2.5 : 2.0;
  std::fprintf(stderr, "library / direct = %.2f (goal: at most %.1f)\n", library / direct, goal);
  return 0;
}
