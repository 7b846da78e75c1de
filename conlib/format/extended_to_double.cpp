#include "extended_to_double.h"

#include <bit>

namespace {

constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t infinity_bits = std::uint64_t{0x7FF} << 52;
constexpr std::uint64_t quiet_bit = std::uint64_t{1} << 51;
constexpr int extended_bias = 16383;
constexpr int double_bias = 1023;
constexpr int max_exponent_field = 0x7FFF;

std::uint64_t significand_of(const unsigned char* reg) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) {
    m = m << 8 | reg[i];
  }
  return m;
}

unsigned sign_and_exponent_of(const unsigned char* reg) { return unsigned{reg[8]} | unsigned{reg[9]} << 8; }

// m / 2^shift rounded to the nearest integer, ties to even; a shift below 0
// multiplies exactly (the caller ensures the product fits).
std::uint64_t shift_right_rounded(std::uint64_t m, int shift) {
  if (shift <= 0) {
    return m << -shift;
  }
  if (shift > 64) {
    return 0;  // m / 2^shift is below one half: rounds to zero
  }
  std::uint64_t kept = shift == 64 ? 0 : m >> shift;
  std::uint64_t dropped = shift == 64 ? m : m & ((std::uint64_t{1} << shift) - 1);
  std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (dropped > half || (dropped == half && (kept & 1) != 0)) {
    ++kept;
  }
  return kept;
}

}  // namespace

std::uint64_t extended_to_double_bits(const unsigned char* reg) {
  std::uint64_t m = significand_of(reg);
  unsigned sign_and_exponent = sign_and_exponent_of(reg);
  std::uint64_t sign = sign_and_exponent & 0x8000u ? sign_bit : 0;
  int e = static_cast<int>(sign_and_exponent & 0x7FFFu);

  if (e == max_exponent_field) {
    std::uint64_t fraction = m & ~sign_bit;
    if (fraction == 0) {
      return sign | infinity_bits;
    }
    return sign | infinity_bits | quiet_bit | fraction >> 11;
  }
  if (m == 0) {
    return sign;
  }

  // The value is m * 2^scale; its leading bit is bit `top` of m.
  int scale = (e == 0 ? 1 : e) - extended_bias - 63;
  int top = 63 - std::countl_zero(m);
  int biased = scale + top + double_bias;  // the double's exponent field if normal

  if (biased >= 1) {
    // A normal double keeps 53 bits: the leading bit and 52 below it.
    int shift = top - 52;
    std::uint64_t kept = shift_right_rounded(m, shift);
    if (kept >> 53 != 0) {  // rounding carried into a new leading bit
      kept >>= 1;
      ++biased;
    }
    if (biased >= 0x7FF) {
      return sign | infinity_bits;
    }
    return sign | std::uint64_t(biased) << 52 | (kept & fraction_mask);
  }

  // Below 2^-1022: the value as a multiple of 2^-1074, which is the bit
  // pattern of a subnormal double. A value that rounds up to 2^52 units is
  // 2^-1022, and its pattern is that of the smallest normal double.
  return sign | shift_right_rounded(m, -1074 - scale);
}

double extended_to_double(const unsigned char* reg) {
  return std::bit_cast<double>(extended_to_double_bits(reg));
}

bool extended_is_normal(const unsigned char* reg) {
  int e = static_cast<int>(sign_and_exponent_of(reg) & 0x7FFFu);
  return e != 0 && e != max_exponent_field && (significand_of(reg) & sign_bit) != 0;
}
