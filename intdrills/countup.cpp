// Asks for a count and prints the numbers from 0 up to one below it on one
// line, each followed by a space.
#include <cstdint>
#include <cstdio>

static std::int32_t num = 0;  // the count typed
static std::uint32_t i = 0;   // the running number
static const char msg1[] = "Entre um numero:";
static const char fmt[] = "%d";
static const char msg2[] = " ";
static const char msg3[] = "\r\n";

int main() {
  std::printf(msg1);
  std::scanf(fmt, &num);
  // A negative count counts nothing. Compared as unsigned, -1 would be about
  // four billion, and a typo would print some 40 GB of numbers.
  while (num > 0 && i < static_cast<std::uint32_t>(num)) {
    std::printf(fmt, i);
    std::printf(msg2);
    ++i;
  }
  std::printf(msg3);
  return 0;
}
