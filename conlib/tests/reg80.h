// An x87 80-bit register for tests, by its fields: the half word of sign and
// biased exponent and the 64-bit significand with its explicit integer bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "extended_to_double.h"

struct reg80 {
  std::uint16_t sign_exponent = 0;
  std::uint64_t significand = 0;
};

constexpr std::uint64_t integer_bit = std::uint64_t{1} << 63;

// Stores the register's 10 bytes as FSAVE does: the significand, then the
// sign and exponent, little-endian.
inline void store_reg80(reg80 reg, unsigned char* bytes) {
  for (int b = 0; b < 8; ++b) {
    bytes[b] = static_cast<unsigned char>(reg.significand >> (8 * b));
  }
  bytes[8] = static_cast<unsigned char>(reg.sign_exponent);
  bytes[9] = static_cast<unsigned char>(reg.sign_exponent >> 8);
}

// The register that holds `value`: on x86-64 a long double is this format.
inline reg80 reg80_of(long double value) {
  static_assert(sizeof(long double) >= extended_bytes);
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &value, sizeof value);
  reg80 reg;
  std::memcpy(&reg.significand, bytes, 8);
  reg.sign_exponent = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
  return reg;
}
