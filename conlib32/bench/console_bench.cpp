// What the calling contract costs: 10^6 calls of print_int and print_nl from
// a 32-bit program, beside the same printf("%i") and putchar calls made
// directly, both into /dev/null. Prints the times and the ratio library /
// direct on standard error.
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int calls = 1000000;
constexpr int rounds = 5;
constexpr char int_format[] = "%i";

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void direct_calls() {
  for (int i = 0; i < calls; ++i) {
    std::printf(int_format, i);
    std::putchar('\n');
  }
}

// The routines keep every register and flag, so the call needs no clobbers.
void library_calls() {
  for (int i = 0; i < calls; ++i) {
    asm volatile("call print_int\n\tcall print_nl" : : "a"(i) : "memory");
  }
}

double best_time(void (*run)()) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    double start = seconds_now();
    run();
    std::fflush(stdout);
    double spent = seconds_now() - start;
    best = spent < best ? spent : best;
  }
  return best;
}

}  // namespace

int main() {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(stderr, "console_bench: cannot open /dev/null\n");
    return 1;
  }
  // Alternating, so that both see the same machine.
  double direct = best_time(direct_calls);
  double library = best_time(library_calls);
  direct = std::min(direct, best_time(direct_calls));
  library = std::min(library, best_time(library_calls));
  std::fprintf(stderr, "%d x (print_int, print_nl) to /dev/null, best of %d:\n", calls, 2 * rounds);
  std::fprintf(stderr, "  printf(\"%%i\") and putchar directly  %7.3f s\n", direct);
  std::fprintf(stderr, "  print_int and print_nl             %7.3f s\n", library);
  std::fprintf(stderr, "library / direct = %.2f\n", library / direct);
  return 0;
}
