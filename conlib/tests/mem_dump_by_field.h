// The memory dump written the plain way, one field at a time: the address and
// each byte through their own formats, the double quotes, characters and line
// end one by one. format_mem_dump's table-built rows must give the same bytes
// (its test) in less time (its benchmark).
#pragma once

#include <cstdint>

#include "mem_dump.h"

template <word_width W, text_sink Sink>
void format_mem_dump_by_field(Sink& sink, const mem_request<W>& request, const unsigned char* bytes) {
  sink.print(W::mem_format1, request.number, request.address);
  auto row_address = static_cast<typename W::word>(request.address & ~typename W::word{0xF});
  for (std::int64_t left = std::int64_t{request.rows} + 1; left > 0; --left) {
    sink.print(W::mem_format2, row_address);
    for (int i = 0; i < mem_row_bytes; ++i) {
      sink.print(mem_format3, unsigned{bytes[i]});
    }
    sink.put('"');
    for (int i = 0; i < mem_row_bytes; ++i) {
      sink.put(bytes[i] >= 32 && bytes[i] <= 126 ? bytes[i] : '?');
    }
    sink.put('"');
    sink.put('\n');
    row_address += mem_row_bytes;
    bytes += mem_row_bytes;
  }
}
