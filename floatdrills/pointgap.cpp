// Prints the distance between two fixed points of space.
#include <cstdio>

#include "distance3d.h"

static point x = {0.0f, 1.0f, 2.0f};
static point y = {1.0f, 3.0f, 5.0f};
static double d = 0.0;  // the distance widened to double, as "%f" takes it
static const char str0[] = "a distancia eh: %f\r\n";

int main() {
  d = static_cast<double>(distance3d(&x, &y));
  std::printf(str0, d);
  return 0;
}
