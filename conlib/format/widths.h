// What differs between the texts of conlib32 and conlib64 beyond their
// register dumps: how wide a machine word and a dump number are, and the
// printf conversions that print them. Each dump's formatting is written once,
// for either width.
#pragma once

#include <cstdint>

// In an unnamed namespace, so that the text cells stay local to each object
// that uses them, as the library's cells must, instead of becoming shared
// symbols.
namespace {

// conlib32: 32-bit words and dump numbers.
struct width32 {
  using word = std::uint32_t;   // an address or a stack word, printed with %X
  using number = std::int32_t;  // a dump number or a count, printed with %d
  static constexpr int word_bytes = 4;
  static constexpr char int_format[] = "%i";
  static constexpr const char* read_int_format = int_format;
  static constexpr const char* print_int_format = int_format;
  static constexpr char stack_format[] = "Stack Dump # %d\nEBP = %.8X ESP = %.8X\n";
  static constexpr char stack_line_format[] = "%+4d  %.8X  %.8X\n";
  static constexpr char stack_unreadable_line_format[] = "%+4d  %.8X  ????????\n";
  static constexpr char mem_format1[] = "Memory Dump # %d Address = %.8X\n";
  static constexpr char mem_format2[] = "%.8X ";
  static constexpr char math_format1[] =
      "Math Coprocessor Dump # %d Control Word = %.4X Status Word = %.4X\n";
};

// conlib64: 64-bit words and dump numbers.
struct width64 {
  using word = unsigned long long;
  using number = long long;
  static constexpr int word_bytes = 8;
  static constexpr char read_int_format[] = "%lli";
  static constexpr char print_int_format[] = "%lld";
  static constexpr char stack_format[] = "Stack Dump # %lld\nRBP = %.16llX RSP = %.16llX\n";
  static constexpr char stack_line_format[] = "%+4lld  %.16llX  %.16llX\n";
  static constexpr char stack_unreadable_line_format[] = "%+4lld  %.16llX  ????????????????\n";
  static constexpr char mem_format1[] = "Memory Dump # %lld Address = %.16llX\n";
  static constexpr char mem_format2[] = "%.16llX ";
  static constexpr char math_format1[] =
      "Math Coprocessor Dump # %lld Control Word = %.4X Status Word = %.4X\n";
};

}  // namespace

template <class W>
concept word_width = requires {
  typename W::word;
  typename W::number;
  W::word_bytes;
};
