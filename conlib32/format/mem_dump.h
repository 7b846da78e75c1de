// The formatting layer of the memory dump: a header line, then rows of 16
// bytes, each with its address, the bytes in hexadecimal and the same bytes as
// characters between double quotes.
//
// A row is built in a buffer of the caller's stack frame with two lookup
// tables and handed to the sink with one print, so a large range costs one
// sink call per row instead of one per byte. The bytes that reach the stream
// are the same as those of a row written field by field.
#pragma once

#include <concepts>
#include <cstdint>

#include "text_cells.h"
#include "text_sink.h"

constexpr char mem_format1[] = "Memory Dump # %d Address = %.8X\n";
constexpr char mem_format2[] = "%.8X ";
constexpr char mem_format3[] = "%.2X ";

// Bytes per row, and the length of a row with its line feed: an address and a
// blank, three columns per byte, two double quotes, one character per byte.
constexpr int mem_row_bytes = 16;
constexpr int mem_row_length = 9 + 3 * mem_row_bytes + 2 + mem_row_bytes + 1;

constexpr char mem_hex_digits[] = "0123456789ABCDEF";

// The character column's lookup table: bytes 32 to 126 show as themselves,
// every other byte as a question mark.
struct mem_char_table {
  char shown[256];
  constexpr mem_char_table() : shown() {
    for (int byte = 0; byte < 256; ++byte) {
      shown[byte] = byte >= 32 && byte <= 126 ? static_cast<char>(byte) : '?';
    }
  }
};
constexpr mem_char_table mem_chars;

// Writes one row for the 16 bytes at `bytes`, whose first byte lies at
// `row_address`, into `row` as a NUL-terminated text. Null `bytes` could not
// be read: each shows as ?? in the hexadecimal columns and ? as a character.
inline void format_mem_row(char (&row)[mem_row_length + 1], std::uint32_t row_address,
                           const unsigned char* bytes) {
  char* out = row;
  for (int shift = 28; shift >= 0; shift -= 4) {
    *out++ = mem_hex_digits[(row_address >> shift) & 0xF];
  }
  *out++ = ' ';
  for (int i = 0; i < mem_row_bytes; ++i) {
    *out++ = bytes ? mem_hex_digits[bytes[i] >> 4] : '?';
    *out++ = bytes ? mem_hex_digits[bytes[i] & 0xF] : '?';
    *out++ = ' ';
  }
  *out++ = '"';
  for (int i = 0; i < mem_row_bytes; ++i) {
    *out++ = bytes ? mem_chars.shown[bytes[i]] : '?';
  }
  *out++ = '"';
  *out++ = '\n';
  *out = '\0';
}

// Where a memory dump's rows come from: rows[index] is the address of the 16
// bytes of row `index`, or null when they cannot be read.
template <class Rows>
concept mem_rows = requires(Rows& rows, std::uint32_t index) {
  { rows[index] } -> std::convertible_to<const unsigned char*>;
};

// Rows that all lie one after the other at `bytes`.
struct contiguous_rows {
  const unsigned char* bytes;
  const unsigned char* operator[](std::uint32_t index) const { return bytes + mem_row_bytes * index; }
};

// Writes the dump numbered `number` of the memory asked for at `address`:
// the header with the address as given, then rows + 1 rows from the address
// with its low four bits cleared, row `index` from row_bytes[index]. A row count
// below 0 writes the header only. Row addresses wrap around at 2^32, as the
// addresses of a 32-bit process do.
template <text_sink Sink, mem_rows Rows>
void format_mem_dump(Sink& sink, std::int32_t number, std::uint32_t address, std::int32_t rows,
                     Rows&& row_bytes) {
  sink.print(mem_format1, number, address);
  char row[mem_row_length + 1];
  std::uint32_t row_address = address & 0xFFFFFFF0u;
  std::uint32_t index = 0;
  for (std::int64_t left = std::int64_t{rows} + 1; left > 0; --left, ++index) {
    format_mem_row(row, row_address, row_bytes[index]);
    sink.print(string_format, row);
    row_address += mem_row_bytes;
  }
}
