// Adds two fixed numbers in single precision and prints the sum.
#include <cstdio>

static float x = 1.5f;
static float y = 2.5f;
static float z = 0.0f;  // the sum, rounded to single precision
static double temp;     // the sum widened to double, as "%e" takes it
static const char msg[] = "soma = %e\n";

int main() {
  z = x + y;
  temp = static_cast<double>(z);
  std::printf(msg, temp);
  return 0;
}
