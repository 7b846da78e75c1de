// Dump texts that a unit test of the formatting layer and the end-to-end
// test of the probes both expect, written once. Where a dump shows addresses
// they are given: as fixed text by the unit test, as placeholders of a
// pattern (text_pattern.h) by the end-to-end test where the probe's addresses
// change from one link or run to the next.
#pragma once

#include <string>

#include "text.h"

// A register dump of the probe's known registers, EAX = 01234567 to
// EBP = 13579BDF, with its number, ESP, EIP and the flags (the text after
// "FLAGS = ") given.
inline std::string known_registers_dump(const std::string& number, const std::string& esp,
                                        const std::string& eip, const std::string& flags) {
  return kit_test::lf_lines(
      {"Register Dump # " + number, "EAX = 01234567 EBX = 89ABCDEF ECX = FEDCBA98 EDX = 76543210",
       "ESI = 0BADF00D EDI = DEADBEEF EBP = 13579BDF ESP = " + esp, "EIP = " + eip + " FLAGS = " + flags});
}

// The memory dump # 3 of the two rows that hold 0, 0, 0, 0, "Hello, world",
// 33, 10, 0, 127, 65, 66, 255, 128, 32, 126, 31, 34, 63, 0, 0, 0, with the
// address asked for and the rows' addresses given.
inline std::string hello_world_dump(const std::string& address, const std::string& first_row,
                                    const std::string& second_row) {
  return kit_test::lf_lines(
      {"Memory Dump # 3 Address = " + address,
       first_row + " 00 00 00 00 48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 \"????Hello, world\"",
       second_row + " 21 0A 00 7F 41 42 FF 80 20 7E 1F 22 3F 00 00 00 \"!???AB?? ~?\"????\""});
}

// A memory row that cannot be read, after its address.
inline const std::string unreadable_row =
    " ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? \"????????????????\"";

// The coprocessor dump # 5 after FINIT and loading 1, 0, pi and an infinity:
// TOP = 4, and the infinity in ST0 prints as invalid.
inline const std::string one_zero_pi_infinity_dump = kit_test::lf_lines(
    {"Math Coprocessor Dump # 5 Control Word = 037F Status Word = 2000", "ST0: Invalid ST",
     "ST1: 3.141592654", "ST2: 0", "ST3: 1", "ST4: Empty", "ST5: Empty", "ST6: Empty", "ST7: Empty"});

// A memory row's sixteen bytes as a pattern, after its address: each byte
// in hexadecimal, then all sixteen as characters.
inline std::string any_row_bytes() {
  std::string row;
  for (int i = 0; i < 16; ++i) row += " {{X2}}";
  return row + " \"{{.16}}\"";
}

// The coprocessor dump # 4 of the examples sumdump and sumdump64 after they
// read 17 and 25: 25 / 17 over 17, the division's precision flag set.
inline const std::string sumdump_math_dump = kit_test::lf_lines(
    {"Math Coprocessor Dump # 4 Control Word = 037F Status Word = 3020", "ST0: 1.470588235", "ST1: 17",
     "ST2: Empty", "ST3: Empty", "ST4: Empty", "ST5: Empty", "ST6: Empty", "ST7: Empty"});
