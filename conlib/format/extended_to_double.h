// Rounding an x87 80-bit double-extended register to the nearest double, in
// integer code: the same answer on every machine and whatever rounding mode
// the processor is set to.
//
// A register is 10 little-endian bytes: bytes 0 to 7 the 64-bit significand
// with its explicit integer bit at bit 63, bytes 8 and 9 the biased exponent
// (bits 0 to 14, bias 16383) and the sign (bit 15).
#pragma once

#include <cstdint>

constexpr int extended_bytes = 10;

// The bits of the double nearest to the register's value, ties to even:
// 53 significant bits from 2^-1022 up, multiples of 2^-1074 below, an
// infinity of the register's sign when the value rounds to 2^1024 or more,
// and a zero of its sign when it rounds to less than 2^-1075. The value of
// exponent field e and significand m is m * 2^(max(e, 1) - 16383 - 63), so
// denormal and unnormal encodings convert by their value too. Exponent field
// 0x7FFF gives an infinity when the fraction (bits 0 to 62) is zero and
// otherwise a quiet NaN with the fraction's top 51 bits.
std::uint64_t extended_to_double_bits(const unsigned char* reg);

// The same, as a double.
double extended_to_double(const unsigned char* reg);

// Whether the register holds a finite, normalised, non-zero number: an
// exponent field from 1 to 0x7FFE and the integer bit set.
bool extended_is_normal(const unsigned char* reg);
