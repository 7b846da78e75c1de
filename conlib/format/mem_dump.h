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
#include "widths.h"

// Each byte of a row written field by field (the row built below gives the
// same text; the row's address is W::mem_format2).
constexpr char mem_format3[] = "%.2X ";

// Bytes per row, and the length of a row with its line feed for addresses of
// `address_digits` hexadecimal digits: an address and a blank, three columns
// per byte, two double quotes, one character per byte.
constexpr int mem_row_bytes = 16;
constexpr int mem_row_length(int address_digits) {
  return address_digits + 1 + 3 * mem_row_bytes + 2 + mem_row_bytes + 1;
}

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

// What the memory dump shows: rows + 1 rows from the address with its low
// four bits cleared.
template <word_width W>
struct mem_request {
  typename W::number number;
  typename W::word address;
  typename W::number rows;
};

// A row's text for words of width W, with its NUL.
template <word_width W>
using mem_row_text = char[mem_row_length(2 * W::word_bytes) + 1];

// Writes one row for the 16 bytes at `bytes`, whose first byte lies at
// `row_address`, into `row` as a NUL-terminated text. Null `bytes` could not
// be read: each shows as ?? in the hexadecimal columns and ? as a character.
template <word_width W>
void format_mem_row(mem_row_text<W>& row, typename W::word row_address, const unsigned char* bytes) {
  char* out = row;
  for (int shift = 8 * W::word_bytes - 4; shift >= 0; shift -= 4) {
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
template <class Rows, class W>
concept mem_rows = requires(Rows& rows, typename W::word index) {
  { rows[index] } -> std::convertible_to<const unsigned char*>;
};

// Rows that all lie one after the other at `bytes`.
struct contiguous_rows {
  const unsigned char* bytes;
  const unsigned char* operator[](unsigned long long index) const { return bytes + mem_row_bytes * index; }
};

// Writes the dump of `request`: the header with the address as given, then
// rows + 1 rows from the address with its low four bits cleared, row `index`
// from row_bytes[index]. A row count below 0 writes the header only. Row
// addresses wrap around at the word's width, as a process's addresses do.
template <word_width W, text_sink Sink, mem_rows<W> Rows>
void format_mem_dump(Sink& sink, const mem_request<W>& request, Rows&& row_bytes) {
  using word = typename W::word;
  sink.print(W::mem_format1, request.number, request.address);
  mem_row_text<W> row;
  auto row_address = static_cast<word>(request.address & ~word{0xF});
  word rows = request.rows < 0 ? 0 : static_cast<word>(static_cast<word>(request.rows) + 1);
  for (word index = 0; index != rows; ++index, row_address += mem_row_bytes) {
    format_mem_row<W>(row, row_address, row_bytes[index]);
    sink.print(string_format, row);
  }
}
