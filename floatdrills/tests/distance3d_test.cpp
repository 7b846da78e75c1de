// distance3d called directly, on the object that pointgap links.
#include "distance3d.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The same number, bit for bit (so +0 is not -0); any NaN matches a NaN.
testing::AssertionResult same_number(float actual, double expected) {
  const double widened = actual;
  if (std::isnan(expected)
          ? std::isnan(widened)
          : std::bit_cast<std::uint64_t>(widened) == std::bit_cast<std::uint64_t>(expected)) {
    return testing::AssertionSuccess();
  }
  char text[96];
  std::snprintf(text, sizeof text, "got %.17g (%a), expected %.17g", widened, widened, expected);
  return testing::AssertionFailure() << text;
}

struct distance_case {
  const char* what;
  point first;
  point second;
  double distance;
};

TEST(Distance3d, GivesTheSameSingleResultInEitherOrder) {
  const distance_case cases[] = {
      {"the fixed points", {0, 1, 2}, {1, 3, 5}, 3.7416574954986572},
      {"equal points", {-2.5f, 1e30f, 7}, {-2.5f, 1e30f, 7}, 0.0},
      // 4099 squared and each partial sum round to even; adding the y and z
      // squares first would give 4099.1669921875.
      {"the squares added x, y, z", {4099, 1, 37}, {0, 0, 0}, 4099.16650390625},
      {"a square beyond single precision", {2e19f, 0, 0}, {0, 0, 0}, inf},
      {"a square below the subnormals", {1e-30f, 0, 0}, {0, 0, 0}, 0.0},
      {"a subnormal square", {1e-20f, 0, 0}, {0, 0, 0}, 9.999973025467516e-21},
      {"an infinity against a finite value", {0, -inf, 0}, {0, 3, 0}, inf},
      {"an infinity and a NaN", {inf, 0, nan}, {0, 0, 0}, nan},
      {"the same infinity in both", {1, inf, 2}, {1, inf, 2}, nan},
      {"a NaN", {0, 1, 2}, {1, nan, 5}, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same_number(distance3d(&c.first, &c.second), c.distance));
    EXPECT_TRUE(same_number(distance3d(&c.second, &c.first), c.distance));
  }
}

TEST(Distance3d, OnePointGivenTwiceIsAtZero) {
  const point only = {1e-20f, -3, 4099};
  EXPECT_TRUE(same_number(distance3d(&only, &only), 0.0));
}

}  // namespace
