// Asks for two numbers and prints their sum, added in single precision.
#include <cstdint>
#include <cstdio>

// An 8-byte cell: a single-precision number in its first four bytes, the
// other four zero.
struct float_cell {
  float value;
  std::uint32_t unused;
};
static_assert(sizeof(float_cell) == 8);

static const char fmt[] = "%f";  // reads straight into a single-precision cell
static const char msg1[] = "Entre com um float:";
static const char msg2[] = "A soma dos dois floats eh: %f\r\n";
static float_cell a = {0.0f, 0};
static float_cell b = {0.0f, 0};
static float_cell c = {0.0f, 0};  // the sum, rounded to single precision
static double flttmp = 0.0;       // the sum widened to double, as "%f" takes it

// A read that converts nothing leaves its cell at 0 and the text unread.
// At a terminal the prompt shows before the read waits: the standard
// library writes out the terminal's pending output before it reads one.
int main() {
  std::printf(msg1);
  std::scanf(fmt, &a.value);
  std::printf(msg1);
  std::scanf(fmt, &b.value);
  c.value = a.value + b.value;
  flttmp = static_cast<double>(c.value);
  std::printf(msg2, flttmp);
  return 0;
}
