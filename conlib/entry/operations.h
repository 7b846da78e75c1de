// What each routine does once the entry layer has saved the caller's state,
// written once for both libraries: each processor's glue (glue.cpp beside its
// routines.S) reads the caller's frame into a request and hands it here.
// Everything goes through the C library's printf, putchar, scanf and getchar
// on the standard streams, and reads the caller's memory only through a
// memory_reader, so that no address the caller names can fault. The names
// differ from the routines' and from the NASM macros': a debugger's
// `break print_int` or `break dump_regs` then finds the routine alone.
#pragma once

#include <cstdint>
#include <optional>

#include "libc_calls.h"
#include "math_dump.h"
#include "mem_dump.h"
#include "readable_memory.h"
#include "reg_dump.h"
#include "sse_dump.h"
#include "stack_dump.h"
#include "stdout_sink.h"
#include "text_cells.h"
#include "widths.h"

namespace {

// The number typed in decimal, octal or hexadecimal; 0 when nothing is
// converted (the cell starts at 0, not at whatever the stack held).
template <word_width W>
typename W::number scan_number() {
  typename W::number result = 0;
  scanf(W::read_int_format, &result);
  return result;
}

template <word_width W>
void write_number(typename W::number value) {
  printf(W::print_int_format, value);
}

// What lies at an address of the caller's.
template <class T, class Word>
const T* pointer_to(Word address) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(address));
}

template <word_width W>
void write_text(typename W::word address) {
  printf(string_format, pointer_to<char>(address));
}

inline int scan_byte() { return getchar(); }
inline void write_byte(int c) { putchar(c); }
inline void write_line_end() { putchar('\n'); }

// reg_snapshot or reg_snapshot64.
template <class Snapshot>
void write_reg_dump(const Snapshot& regs) {
  stdout_sink out;
  format_reg_dump(out, regs);
}

// The caller's stack as the stack dump's window words: word `index` lies
// `index` words below the window's highest address. Read as the processor
// would, whatever the alignment; none for a word that cannot be read.
template <word_width W>
struct caller_stack_words {
  typename W::word top;
  memory_reader reader;
  std::optional<typename W::word> operator[](typename W::word index) {
    typename W::word word;
    if (!reader.copy(&word, top - W::word_bytes * index, sizeof word)) return std::nullopt;
    return word;
  }
};

template <word_width W>
void write_stack_dump(const stack_request<W>& request) {
  stdout_sink out;
  auto top = request.frame_pointer + W::word_bytes * static_cast<typename W::word>(request.above);
  format_stack_dump(out, request, caller_stack_words<W>{static_cast<typename W::word>(top), {}});
}

// The rows start at the address with its low four bits cleared.
template <word_width W>
void write_mem_dump(const mem_request<W>& request) {
  stdout_sink out;
  format_mem_dump(out, request,
                  readable_rows<typename W::word>(request.address & ~static_cast<typename W::word>(0xF)));
}

template <word_width W>
void write_math_dump(const math_request<W>& request) {
  stdout_sink out;
  format_math_dump(out, request);
}

inline void write_sse_dump(const sse_request& request) {
  stdout_sink out;
  format_sse_dump(out, request);
}

}  // namespace
