// Shows how printf prints fixed values of several kinds: a character, a
// string with its stored length, 32- and 64-bit integers, a 64-bit value in
// hexadecimal, and a single- and a double-precision number.
#include <bit>
#include <cstdint>
#include <cstdio>

static const char fmt2[] = "printf2: flt2=%e\n";
static const char fmt3[] = "char1=%c, str1=%s, len=%d\n";
static const char fmt4[] = "char1=%c, str1=%s, len=%d, inta1=%d, inta2=%ld\n";
static const char fmt5[] = "hex1=%lX, flt1=%e, flt2=%e\n";
static char char1 = 'a';
static char str1[] = "mystring";
static std::int32_t inta1 = 12345678;
static std::int64_t inta2 = 12345678900;
static std::uint64_t hex1 = 0x000123456789ABCD;
static float flt1 = 5.327e-30f;
static double flt2 = -1.23456789e+302;
static double flttmp = 0.0;  // flt1 widened to double, as "%e" takes it

// The bytes that str1 occupies, its terminating zero included: 9, not the 8
// characters of "mystring".
constexpr std::int32_t len = sizeof str1;

// The numbers nearest to the decimal constants above, bit for bit.
static_assert(std::bit_cast<std::uint32_t>(5.327e-30f) == 0x0ED816BBu);
static_assert(std::bit_cast<std::uint64_t>(-1.23456789e+302) == 0xFEA70B25D368D76Eu);

int main() {
  flttmp = static_cast<double>(flt1);
  std::printf(fmt2, flt2);
  std::printf(fmt3, char1, str1, len);
  std::printf(fmt4, char1, str1, len, inta1, inta2);
  std::printf(fmt5, hex1, flttmp, flt2);
  return 0;
}
