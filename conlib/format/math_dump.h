// The formatting layer of the coprocessor dump: a header with the control and
// status words, then one line for each of ST0 to ST7 in stack order, from the
// 108-byte state image that FSAVE or FNSAVE stores in 32-bit protected mode
// (and in 64-bit mode, which keeps the same layout).
#pragma once

#include <cstdint>

#include "extended_to_double.h"
#include "text_sink.h"
#include "widths.h"

constexpr char valid_st_format[] = "ST%d: %.10g\n";
constexpr char invalid_st_format[] = "ST%d: Invalid ST\n";
constexpr char empty_st_format[] = "ST%d: Empty\n";

// Where the image keeps what the dump reads; fields are little-endian.
constexpr int fsave_image_bytes = 108;
constexpr int fsave_control_word = 0;
constexpr int fsave_status_word = 4;
constexpr int fsave_tag_word = 8;
constexpr int fsave_registers = 28;  // ST0 to ST7, 10 bytes each

// The four tags of a register.
constexpr unsigned tag_valid = 0;
constexpr unsigned tag_zero = 1;
constexpr unsigned tag_special = 2;
constexpr unsigned tag_empty = 3;

inline unsigned fsave_word(const unsigned char* image, int offset) {
  return unsigned{image[offset]} | unsigned{image[offset + 1]} << 8;
}

// What the coprocessor dump shows: the state in an FSAVE image.
template <word_width W>
struct math_request {
  typename W::number number;
  const unsigned char* fsave_image;
};

// Writes the dump of the coprocessor state in the request's image. It reads
// only the control, status and tag words and the eight registers. A register
// tagged valid whose bits are not a finite, normalised number (which the
// processor never stores) prints as Invalid ST; a register tagged zero
// prints 0 whatever its bits and sign.
template <word_width W, text_sink Sink>
void format_math_dump(Sink& sink, const math_request<W>& request) {
  const unsigned char* fsave_image = request.fsave_image;
  unsigned status = fsave_word(fsave_image, fsave_status_word);
  sink.print(W::math_format1, request.number, fsave_word(fsave_image, fsave_control_word), status);

  // Rotate the tag word so that its low two bits hold the tag of ST0: the
  // physical register numbered TOP.
  unsigned top = status >> 11 & 7;
  unsigned tags = fsave_word(fsave_image, fsave_tag_word);
  if (top != 0) {
    tags = (tags >> (2 * top) | tags << (16 - 2 * top)) & 0xFFFF;
  }

  for (int i = 0; i < 8; ++i, tags >>= 2) {
    const unsigned char* reg = fsave_image + fsave_registers + extended_bytes * i;
    unsigned tag = tags & 3;
    if (tag == tag_valid && extended_is_normal(reg)) {
      sink.print(valid_st_format, i, extended_to_double(reg));
    } else if (tag == tag_zero) {
      sink.print(valid_st_format, i, 0.0);
    } else if (tag == tag_empty) {
      sink.print(empty_st_format, i);
    } else {
      sink.print(invalid_st_format, i);
    }
  }
}
