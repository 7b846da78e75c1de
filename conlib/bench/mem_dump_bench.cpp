// How fast the memory dump formats a large range: 32 MiB through printf on
// standard output into /dev/null, read a page at a time through a pipe as the
// library reads a caller's memory, beside xxd on the same bytes, beside the
// same dump reading the bytes directly and beside a dump that calls printf
// once per byte. Prints the times and the ratio xxd / ours (above 1 means
// faster than xxd) on standard error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "mem_dump.h"
#include "mem_dump_by_field.h"
#include "readable_memory.h"
#include "stdout_sink.h"

namespace {

constexpr std::int32_t bench_bytes = 32 << 20;
constexpr std::int32_t bench_rows = bench_bytes / mem_row_bytes - 1;
constexpr std::uint32_t bench_address = 0x08048000;
constexpr int bench_rounds = 3;
constexpr mem_request<width32> request{1, bench_address, bench_rows};
alignas(16) unsigned char data[bench_bytes];
char data_path[] = "/tmp/mem_dump_bench.XXXXXX";
char xxd_command[96];

double seconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void dump_with_lookup_tables() {
  stdout_sink sink;
  format_mem_dump(sink, request, readable_rows<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(data)));
  std::fflush(stdout);
}

void dump_reading_directly() {
  stdout_sink sink;
  format_mem_dump(sink, request, contiguous_rows{data});
  std::fflush(stdout);
}

// The same text with one printf per address and byte and one putchar per
// character.
void dump_per_byte() {
  stdout_sink sink;
  format_mem_dump_by_field(sink, request, data);
  std::fflush(stdout);
}

void dump_with_xxd() {
  if (std::system(xxd_command) != 0) {
    std::fprintf(stderr, "mem_dump_bench: '%s' failed\n", xxd_command);
    std::exit(1);
  }
}

// The best of a few rounds, in seconds.
double best_time(void (*run)(), int rounds) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    double start = seconds_now();
    run();
    double spent = seconds_now() - start;
    best = spent < best ? spent : best;
  }
  return best;
}

}  // namespace

int main() {
  std::uint64_t state = 1;
  for (unsigned char& byte : data) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    byte = static_cast<unsigned char>(state >> 56);
  }
  int fd = mkstemp(data_path);
  if (fd < 0 || write(fd, data, sizeof data) != static_cast<ssize_t>(sizeof data)) {
    std::fprintf(stderr, "mem_dump_bench: cannot write %s\n", data_path);
    return 1;
  }
  close(fd);
  std::snprintf(xxd_command, sizeof xxd_command, "xxd %s >/dev/null", data_path);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    std::fprintf(stderr, "mem_dump_bench: cannot open /dev/null\n");
    return 1;
  }

  double ours = best_time(dump_with_lookup_tables, bench_rounds);
  double direct = best_time(dump_reading_directly, bench_rounds);
  double xxd = best_time(dump_with_xxd, bench_rounds);
  double per_byte = best_time(dump_per_byte, 1);
  unlink(data_path);

  std::fprintf(stderr, "32 MiB to /dev/null, best of %d:\n", bench_rounds);
  std::fprintf(stderr, "  format_mem_dump through printf  %7.3f s\n", ours);
  std::fprintf(stderr, "  the same, reading directly      %7.3f s\n", direct);
  std::fprintf(stderr, "  xxd                             %7.3f s\n", xxd);
  std::fprintf(stderr, "  one printf per byte (1 round)   %7.3f s\n", per_byte);
  std::fprintf(stderr, "xxd / format_mem_dump = %.2f (above 1: faster than xxd)\n", xxd / ours);
  std::fprintf(stderr, "per-byte printf / format_mem_dump = %.2f\n", per_byte / ours);
  return 0;
}
