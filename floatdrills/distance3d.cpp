// The distance in single precision, step by step: each difference, each
// square and each partial sum is rounded on its own before the next step,
// and the squares are added in the order x, y, z. Nothing is scaled, so a
// square may overflow to infinity or become subnormal or zero.
#include "distance3d.h"

extern "C" float distance3d(const point* minuend, const point* subtrahend) {
  const float dx = minuend->first - subtrahend->first;
  const float dx2 = dx * dx;
  const float dy = minuend->second - subtrahend->second;
  const float dy2 = dy * dy;
  const float dz = minuend->third - subtrahend->third;
  const float dz2 = dz * dz;
  float s = dx2 + dy2;
  s = s + dz2;
  // The correctly rounded square root of the processor (sqrtss).
  return __builtin_sqrtf(s);
}
