// The rounding of an 80-bit register to the nearest double: a table of exact
// cases, and the property that it agrees with the processor's own conversion
// of the same bits, as x86-64's long double, under round-to-nearest.
#include "extended_to_double.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "reg80.h"

namespace {

constexpr unsigned bias = 16383;
constexpr unsigned minus = 0x8000;

std::uint64_t converted(reg80 reg) {
  unsigned char bytes[extended_bytes];
  store_reg80(reg, bytes);
  return extended_to_double_bits(bytes);
}

std::uint16_t exponent(int power) { return static_cast<std::uint16_t>(static_cast<int>(bias) + power); }

struct exact_case {
  const char* what;
  reg80 reg;
  std::uint64_t bits;
};

TEST(ExtendedToDouble, ExactCases) {
  const exact_case cases[] = {
      {"1", {exponent(0), integer_bit}, 0x3FF0000000000000},
      {"-2.5", {static_cast<std::uint16_t>(minus | exponent(1)), 0xA000000000000000}, 0xC004000000000000},
      {"pi as FLDPI loads it", {exponent(1), 0xC90FDAA22168C235}, 0x400921FB54442D18},
      {"+0", {0, 0}, 0},
      {"-0", {minus, 0}, 0x8000000000000000},
      {"1 + half an ulp: tie to even, down", {exponent(0), integer_bit | 0x400}, 0x3FF0000000000000},
      {"1 + 3 half ulps: tie to even, up", {exponent(0), integer_bit | 0xC00}, 0x3FF0000000000002},
      {"1 + just over half an ulp", {exponent(0), integer_bit | 0x401}, 0x3FF0000000000001},
      {"largest finite", {exponent(1023), 0xFFFFFFFFFFFFF800}, 0x7FEFFFFFFFFFFFFF},
      {"largest finite + just under half an ulp", {exponent(1023), 0xFFFFFFFFFFFFFBFF}, 0x7FEFFFFFFFFFFFFF},
      {"largest finite + half an ulp: tie rounds to 2^1024",
       {exponent(1023), 0xFFFFFFFFFFFFFC00},
       0x7FF0000000000000},
      {"-2^1024", {static_cast<std::uint16_t>(minus | exponent(1024)), integer_bit}, 0xFFF0000000000000},
      {"largest register", {0x7FFE, ~std::uint64_t{0}}, 0x7FF0000000000000},
      {"2^-1022, the smallest normal", {exponent(-1022), integer_bit}, 0x0010000000000000},
      {"just below 2^-1022 rounds up to it", {exponent(-1023), ~std::uint64_t{0}}, 0x0010000000000000},
      {"2^-1074, the smallest subnormal", {exponent(-1074), integer_bit}, 1},
      {"2^-1075: tie to even, zero", {exponent(-1075), integer_bit}, 0},
      {"-(2^-1075 + a little)",
       {static_cast<std::uint16_t>(minus | exponent(-1075)), integer_bit | 1},
       0x8000000000000001},
      {"3 * 2^-1075: tie to even, 2 units", {exponent(-1074), 0xC000000000000000}, 2},
      {"5 * 2^-1075: tie to even, 2 units", {exponent(-1073), 0xA000000000000000}, 2},
      {"smallest normal register", {1, integer_bit}, 0},
      {"denormal register", {0, 1}, 0},
      {"unnormal register: 0.5", {exponent(0), 0x4000000000000000}, 0x3FE0000000000000},
      {"unnormal register: 2^-1074", {exponent(-1074 + 63), 1}, 1},
      {"-inf", {0xFFFF, integer_bit}, 0xFFF0000000000000},
      {"quiet NaN", {0x7FFF, 0xC000000000000800}, 0x7FF8000000000001},
      {"signalling NaN is quieted", {0xFFFF, 0x8000000000001000}, 0xFFF8000000000002},
  };
  for (const exact_case& c : cases) {
    EXPECT_EQ(converted(c.reg), c.bits)
        << c.what << std::hex << ": " << c.reg.sign_exponent << ' ' << c.reg.significand;
  }
}

// The processor's conversion of the same bits as a long double.
std::uint64_t hardware(reg80 reg) {
  long double value = 0;
  unsigned char bytes[extended_bytes];
  store_reg80(reg, bytes);
  std::memcpy(&value, bytes, extended_bytes);
  double rounded = static_cast<double>(value);
  std::uint64_t bits;
  std::memcpy(&bits, &rounded, sizeof bits);
  return bits;
}

// The registers around every boundary: the whole subnormal double range and
// 2^-1022, 1, the largest finite double and 2^1024, each with significands
// that lie just below, on and just above the halfway point for every number
// of dropped bits, with an even and an odd last kept bit.
std::vector<reg80> edge_values() {
  std::vector<reg80> regs;
  std::vector<int> powers;
  for (int power = -1075 - 64; power <= -1020; ++power) {
    powers.push_back(power);  // every subnormal shift, and either side
  }
  for (int power : {-3, -2, -1, 0, 1, 2, 3, 1021, 1022, 1023, 1024, 1025}) {
    powers.push_back(power);
  }
  for (int power : powers) {
    for (int dropped = 1; dropped <= 63; ++dropped) {
      std::uint64_t half = std::uint64_t{1} << (dropped - 1);
      for (std::uint64_t last_kept : {std::uint64_t{0}, std::uint64_t{1}}) {
        std::uint64_t base = integer_bit | (dropped < 63 ? last_kept << dropped : 0);
        for (std::uint64_t m : {base | half, base | (half - 1), base | half | 1,
                                base | ~(~std::uint64_t{0} << dropped), base}) {
          for (unsigned sign : {0u, minus}) {
            regs.push_back({static_cast<std::uint16_t>(sign | exponent(power)), m});
          }
        }
      }
    }
    regs.push_back({exponent(power), ~std::uint64_t{0}});
  }
  return regs;
}

// splitmix64: a fixed sequence, so a failure repeats.
std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// Random normalised registers: half over the whole exponent range, half over
// the exponents that land in or near the range of doubles, with the dropped
// bits sometimes forced to an exact tie.
std::vector<reg80> random_values(int count) {
  std::vector<reg80> regs;
  regs.reserve(static_cast<std::size_t>(count));
  std::uint64_t state = 20261216;
  for (int i = 0; i < count; ++i) {
    std::uint64_t r = next_random(state);
    std::uint64_t m = next_random(state) | integer_bit;
    unsigned e = static_cast<unsigned>(r % 0x7FFE) + 1;
    if (r >> 62 & 1) {
      e = bias - 1140 + static_cast<unsigned>((r >> 16) % 2200);
    }
    if ((r >> 61 & 3) == 3) {
      m = (m & ~std::uint64_t{0x7FF}) | 0x400;  // a tie for a normal double
    }
    unsigned sign = r >> 63 ? minus : 0;
    regs.push_back({static_cast<std::uint16_t>(sign | e), m});
  }
  return regs;
}

// Checks every register against the processor; prints the bits of the first
// few that differ.
void expect_same_as_hardware(const std::vector<reg80>& regs) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  int mismatches = 0;
  for (reg80 reg : regs) {
    std::uint64_t ours = converted(reg);
    std::uint64_t theirs = hardware(reg);
    if (ours != theirs && ++mismatches <= 10) {
      char line[160];
      std::snprintf(line, sizeof line, "register %04X %016llX: converted %016llX, processor %016llX",
                    unsigned{reg.sign_exponent}, static_cast<unsigned long long>(reg.significand),
                    static_cast<unsigned long long>(ours), static_cast<unsigned long long>(theirs));
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << regs.size() << " registers";
}

TEST(ExtendedToDouble, AgreesWithTheProcessorAtTheEdges) { expect_same_as_hardware(edge_values()); }

TEST(ExtendedToDouble, AgreesWithTheProcessorOnRandomNormalisedRegisters) {
  expect_same_as_hardware(random_values(1 << 21));
}

// Infinities, NaNs and denormal registers convert as the processor converts
// them too.
TEST(ExtendedToDouble, AgreesWithTheProcessorOnSpecials) {
  std::vector<reg80> regs;
  for (unsigned sign : {0u, minus}) {
    for (std::uint64_t m : {integer_bit, integer_bit | 1, 0xC000000000000000, 0xFFFFFFFFFFFFFFFF,
                            0x8000000000000800, 0xC000000000000001}) {
      regs.push_back({static_cast<std::uint16_t>(sign | 0x7FFF), m});
    }
    for (std::uint64_t m : {std::uint64_t{1}, std::uint64_t{0x7FFFFFFFFFFFFFFF}, integer_bit}) {
      regs.push_back({static_cast<std::uint16_t>(sign), m});
    }
  }
  expect_same_as_hardware(regs);
}

// The caller's rounding mode changes nothing: every edge value converts to
// the same bits under each mode as under round-to-nearest.
TEST(ExtendedToDouble, IgnoresTheRoundingMode) {
  std::vector<reg80> regs = edge_values();
  std::vector<std::uint64_t> nearest;
  for (reg80 reg : regs) {
    nearest.push_back(converted(reg));
  }
  for (int mode : {FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    int mismatches = 0;
    for (std::size_t i = 0; i < regs.size(); ++i) {
      mismatches += converted(regs[i]) != nearest[i];
    }
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(mismatches, 0) << "rounding mode " << mode;
  }
}

TEST(ExtendedToDouble, TellsNormalisedRegisters) {
  struct {
    reg80 reg;
    bool normal;
  } const cases[] = {
      {{exponent(0), integer_bit}, true},
      {{0x7FFE, ~std::uint64_t{0}}, true},
      {{minus | 1, integer_bit}, true},
      {{0, 0}, false},
      {{0, integer_bit}, false},
      {{0, 1}, false},
      {{exponent(0), ~integer_bit}, false},
      {{0x7FFF, integer_bit}, false},
      {{0xFFFF, 0xC000000000000000}, false},
  };
  for (const auto& c : cases) {
    unsigned char bytes[extended_bytes];
    store_reg80(c.reg, bytes);
    EXPECT_EQ(extended_is_normal(bytes), c.normal)
        << std::hex << c.reg.sign_exponent << ' ' << c.reg.significand;
  }
}

}  // namespace
