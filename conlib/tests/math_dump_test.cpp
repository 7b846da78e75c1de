// The coprocessor dump's text, to the byte, from hand-built state images.
#include "math_dump.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "case_name.h"
#include "expected_dumps.h"
#include "reg80.h"
#include "string_sink.h"
#include "text.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;

constexpr reg80 unused{};
constexpr reg80 one{0x3FFF, integer_bit};
constexpr reg80 pi{0x4000, 0xC90FDAA22168C235};  // as FLDPI loads it
constexpr reg80 plus_zero{0x0000, 0};
constexpr reg80 minus_zero{0x8000, 0};
constexpr reg80 plus_inf{0x7FFF, integer_bit};
constexpr reg80 minus_inf{0xFFFF, integer_bit};
constexpr reg80 quiet_nan{0x7FFF, 0xC000000000000000};
constexpr reg80 signalling_nan{0x7FFF, 0xA000000000000000};
constexpr reg80 negative_nan{0xFFFF, 0xC000000000000001};
constexpr reg80 denormal{0x0000, 0x0000000000000001};
constexpr reg80 pseudo_denormal{0x0000, integer_bit};
constexpr reg80 unnormal{0x3FFF, 0x4000000000000000};

using fsave_image = std::array<unsigned char, fsave_image_bytes>;

void put_word(fsave_image& image, int offset, unsigned word) {
  image[static_cast<std::size_t>(offset)] = static_cast<unsigned char>(word);
  image[static_cast<std::size_t>(offset) + 1] = static_cast<unsigned char>(word >> 8);
}

// An image with the given words and registers (in stack order). The fields
// the dump does not read hold a fill pattern that it must ignore.
fsave_image image_of(unsigned control, unsigned status, unsigned tags, std::array<reg80, 8> st) {
  fsave_image image;
  image.fill(0xA5);
  put_word(image, fsave_control_word, control);
  put_word(image, fsave_status_word, status);
  put_word(image, fsave_tag_word, tags);
  for (std::size_t i = 0; i < st.size(); ++i) {
    store_reg80(st[i], image.data() + fsave_registers + extended_bytes * i);
  }
  return image;
}

template <word_width W = width32>
std::string dump(typename W::number number, const fsave_image& image) {
  string_sink sink;
  format_math_dump(sink, math_request<W>{number, image.data()});
  return sink.text;
}

struct math_case {
  const char* name;
  std::int32_t number;
  fsave_image image;
  std::string expected;
};

// Failure messages name the case instead of showing its bytes.
void PrintTo(const math_case& c, std::ostream* out) { *out << c.name; }

class MathDump : public testing::TestWithParam<math_case> {};

// conlib32 and conlib64 print the same text for the same state.
TEST_P(MathDump, PrintsTheRegistersToTheByte) {
  const math_case& c = GetParam();
  std::string text = dump(c.number, c.image);
  EXPECT_EQ(text, c.expected) << escaped(text);
  EXPECT_EQ(dump<width64>(c.number, c.image), c.expected) << "conlib64";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MathDump,
    testing::Values(
        // Loaded 1, 0, pi and +inf: TOP = 4, physical registers 4 to 7 hold
        // inf, pi, 0 and 1.
        math_case{
            "OneZeroPiInfinity", 5,
            image_of(0x037F, 0x2000, 0x12FF, {plus_inf, pi, plus_zero, one, unused, unused, unused, unused}),
            one_zero_pi_infinity_dump},
        math_case{"AfterFninit", 0, image_of(0x037F, 0x0000, 0xFFFF, {}),
                  lf_lines({"Math Coprocessor Dump # 0 Control Word = 037F Status Word = 0000", "ST0: Empty",
                            "ST1: Empty", "ST2: Empty", "ST3: Empty", "ST4: Empty", "ST5: Empty",
                            "ST6: Empty", "ST7: Empty"})},
        // Loaded 1 then pi: TOP = 6, pi in physical register 6 and 1 in 7.
        math_case{"TopSixIsInStackOrder", -1,
                  image_of(0x037F, 0x3000, 0x0FFF, {pi, one, unused, unused, unused, unused, unused, unused}),
                  lf_lines({"Math Coprocessor Dump # -1 Control Word = 037F Status Word = 3000",
                            "ST0: 3.141592654", "ST1: 1", "ST2: Empty", "ST3: Empty", "ST4: Empty",
                            "ST5: Empty", "ST6: Empty", "ST7: Empty"})},
        math_case{"ValuesRoundedAndPrinted", 2147483647,
                  image_of(0x037F, 0x0000, 0x0001,
                           {minus_zero, reg80_of(1e10L), reg80_of(0.0001L), reg80_of(0.00001L),
                            reg80_of(1.0L / 3.0L), reg80_of(-2.5L), reg80_of(1e4000L), reg80_of(-1e4000L)}),
                  lf_lines({"Math Coprocessor Dump # 2147483647 Control Word = 037F Status Word = 0000",
                            "ST0: 0", "ST1: 1e+10", "ST2: 0.0001", "ST3: 1e-05", "ST4: 0.3333333333",
                            "ST5: -2.5", "ST6: inf", "ST7: -inf"})},
        // Below the normal doubles: 2^-1073; 1.5 * 2^-1074, a tie that goes
        // to the even 2 units; just below 2^-1022, which rounds up to it;
        // -2^-1076, nearer zero than half a unit, which keeps its sign.
        math_case{"SubnormalResults", 7,
                  image_of(0x037F, 0x0000, 0xFF00,
                           {reg80{0x3FFF - 1073, integer_bit}, reg80{0x3FFF - 1074, 0xC000000000000000},
                            reg80{0x3FFF - 1023, 0xFFFFFFFFFFFFFFFF}, reg80{0xBFFF - 1076, integer_bit},
                            unused, unused, unused, unused}),
                  lf_lines({"Math Coprocessor Dump # 7 Control Word = 037F Status Word = 0000",
                            "ST0: 9.881312917e-324", "ST1: 9.881312917e-324", "ST2: 2.225073859e-308",
                            "ST3: -0", "ST4: Empty", "ST5: Empty", "ST6: Empty", "ST7: Empty"})},
        math_case{"SpecialsPrintInvalid", -2147483647 - 1,
                  image_of(0x037F, 0x0000, 0xAAAA,
                           {plus_inf, minus_inf, quiet_nan, signalling_nan, negative_nan, denormal,
                            pseudo_denormal, unnormal}),
                  lf_lines({"Math Coprocessor Dump # -2147483648 Control Word = 037F Status Word = 0000",
                            "ST0: Invalid ST", "ST1: Invalid ST", "ST2: Invalid ST", "ST3: Invalid ST",
                            "ST4: Invalid ST", "ST5: Invalid ST", "ST6: Invalid ST", "ST7: Invalid ST"})},
        // Tagged valid but not a finite normalised number, which only a
        // hand-built image holds: Invalid ST. Tagged zero: 0 whatever the
        // bits say.
        math_case{
            "TagsThatDisagreeWithTheBits", 8,
            image_of(0x037F, 0x0000, 0x5400,
                     {plus_zero, unnormal, denormal, pseudo_denormal, plus_inf, one, minus_inf, quiet_nan}),
            lf_lines({"Math Coprocessor Dump # 8 Control Word = 037F Status Word = 0000", "ST0: Invalid ST",
                      "ST1: Invalid ST", "ST2: Invalid ST", "ST3: Invalid ST", "ST4: Invalid ST", "ST5: 0",
                      "ST6: 0", "ST7: 0"})},
        // The words print as they are: round toward zero in the control
        // word, and a pending unmasked invalid-operation exception (busy,
        // error summary and IE set) with TOP = 7 in the status word.
        math_case{"WordsAsTheyAre", 6,
                  image_of(0x0F7E, 0xB881, 0x3FFF,
                           {reg80_of(-1.0L), unused, unused, unused, unused, unused, unused, unused}),
                  lf_lines({"Math Coprocessor Dump # 6 Control Word = 0F7E Status Word = B881", "ST0: -1",
                            "ST1: Empty", "ST2: Empty", "ST3: Empty", "ST4: Empty", "ST5: Empty",
                            "ST6: Empty", "ST7: Empty"})}),
    kit_test::case_name());

// Every TOP rotates the tag word to stack order: with only physical register
// 0 in use, its line is ST((8 - TOP) mod 8).
// conlib64's dump numbers are 64-bit.
TEST(MathDump, SixtyFourBitDumpNumbers) {
  fsave_image empty = image_of(0x037F, 0x0000, 0xFFFF, {});
  std::string text = dump<width64>(-9223372036854775807 - 1, empty);
  EXPECT_EQ(escaped(text.substr(0, text.find('\n') + 1)),
            escaped("Math Coprocessor Dump # -9223372036854775808 Control Word = 037F Status Word = 0000\n"));
}

TEST(MathDumpTags, FollowTopForEveryValue) {
  for (unsigned top = 0; top < 8; ++top) {
    fsave_image image = image_of(0x037F, top << 11, 0xFFFC, {one, one, one, one, one, one, one, one});
    std::string text = dump(1, image);
    std::string expected = "Math Coprocessor Dump # 1 Control Word = 037F Status Word = ";
    char status[8];
    std::snprintf(status, sizeof status, "%.4X\n", top << 11);
    expected += status;
    for (unsigned i = 0; i < 8; ++i) {
      expected += "ST" + std::to_string(i) + (i == (8 - top) % 8 ? ": 1\n" : ": Empty\n");
    }
    EXPECT_EQ(text, expected) << "TOP = " << top << "\n" << escaped(text);
  }
}

#if defined(__x86_64__)
// The processor's own images: each state, captured with FNSAVE, holds the
// words and registers of the hand-built image of that state and prints the
// same text. FNSAVE leaves the coprocessor initialised, as this process's
// code expects it.

// Loaded 1, 0, pi and +inf.
void capture_one_zero_pi_infinity(unsigned char* saved) {
  static const double infinity = __builtin_inf();
  asm volatile(
      "fninit\n\t"
      "fld1\n\t"
      "fldz\n\t"
      "fldpi\n\t"
      "fldl %1\n\t"
      "fnsave %0\n\t"
      : "=m"(*reinterpret_cast<unsigned char(*)[fsave_image_bytes]>(saved))
      : "m"(infinity)
      : "memory");
}

// With invalid-operation exceptions unmasked, the square root of -1 leaves
// the exception pending (busy, error summary and IE set) and -1 in ST0.
// FNSAVE does not wait, so it captures the pending exception instead of
// delivering it, and its reinitialisation discards it.
void capture_pending_exception(unsigned char* saved) {
  static const unsigned short unmasked_invalid = 0x037E;
  asm volatile(
      "fninit\n\t"
      "fldcw %1\n\t"
      "fld1\n\t"
      "fchs\n\t"
      "fsqrt\n\t"
      "fnsave %0\n\t"
      : "=m"(*reinterpret_cast<unsigned char(*)[fsave_image_bytes]>(saved))
      : "m"(unmasked_invalid)
      : "memory");
}

struct hardware_case {
  const char* name;
  void (*capture)(unsigned char*);
  fsave_image built;
  int registers_in_use;
};

TEST(MathDumpHardware, ProcessorImagesMatchTheHandBuiltOnes) {
  const hardware_case cases[] = {
      {"1, 0, pi, +inf", capture_one_zero_pi_infinity,
       image_of(0x037F, 0x2000, 0x12FF, {plus_inf, pi, plus_zero, one, unused, unused, unused, unused}), 4},
      {"pending exception", capture_pending_exception,
       image_of(0x037E, 0xB881, 0x3FFF,
                {reg80_of(-1.0L), unused, unused, unused, unused, unused, unused, unused}),
       1},
  };
  for (const hardware_case& c : cases) {
    alignas(16) unsigned char saved[fsave_image_bytes];
    c.capture(saved);
    for (int offset : {fsave_control_word, fsave_status_word, fsave_tag_word}) {
      EXPECT_EQ(fsave_word(saved, offset), fsave_word(c.built.data(), offset))
          << c.name << ": word at " << offset;
    }
    for (int at = fsave_registers; at < fsave_registers + c.registers_in_use * extended_bytes; ++at) {
      EXPECT_EQ(unsigned{saved[at]}, unsigned{c.built[static_cast<std::size_t>(at)]})
          << c.name << ": byte " << at;
    }
    string_sink sink;
    format_math_dump(sink, math_request<width32>{5, saved});
    EXPECT_EQ(sink.text, dump(5, c.built)) << c.name;
  }
}
#endif

}  // namespace
