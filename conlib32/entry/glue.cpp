// The C++ half of each routine but sub_dump_math (math_glue.cpp): called by
// the entry layer (routines.S) with the address of the routine's frame, after
// the caller's registers and flags are saved, DF is clear and the stack is
// aligned to 16 bytes. A reading routine leaves its result in the frame's EAX
// slot, from which the entry layer's POPAD loads it.
//
// Compiled for i386 with -mgeneral-regs-only: nothing here touches the x87,
// whose registers a caller may have full.
#include <cstdint>
#include <optional>

#include "entry_frame.h"
#include "libc_calls.h"
#include "mem_dump.h"
#include "readable_memory.h"
#include "reg_dump.h"
#include "stack_dump.h"
#include "stdout_sink.h"
#include "text_cells.h"

namespace {

constexpr char int_format[] = "%i";

// What lies at a flat 32-bit address of the caller's.
template <class T>
const T* pointer_to(std::uint32_t address) {
  return reinterpret_cast<const T*>(static_cast<std::uintptr_t>(address));
}

// The caller's stack as the stack dump's window words: word `index` lies
// 4 * index bytes below the window's highest address. Read as the processor
// would, whatever the alignment; none for a word that cannot be read.
struct caller_stack_words {
  std::uint32_t top;
  memory_reader reader;
  std::optional<std::uint32_t> operator[](std::uint32_t index) {
    std::uint32_t word;
    if (!reader.copy(&word, top - 4 * index, sizeof word)) return std::nullopt;
    return word;
  }
};

}  // namespace

extern "C" {

// The result cell starts at 0, so that a read that converts nothing returns 0
// rather than whatever the stack held.
void do_read_int(entry_frame* frame) {
  std::int32_t result = 0;
  scanf(int_format, &result);
  frame->eax = static_cast<std::uint32_t>(result);
}

void do_print_int(entry_frame* frame) { printf(int_format, static_cast<std::int32_t>(frame->eax)); }

void do_print_string(entry_frame* frame) { printf(string_format, pointer_to<char>(frame->eax)); }

void do_read_char(entry_frame* frame) { frame->eax = static_cast<std::uint32_t>(getchar()); }

void do_print_char(entry_frame* frame) { putchar(static_cast<int>(frame->eax)); }

void do_print_nl(entry_frame*) { putchar('\n'); }

void do_sub_dump_regs(entry_frame* frame) {
  stdout_sink out;
  format_reg_dump(out, snapshot_regs(*frame));
}

void do_sub_dump_stack(entry_frame* frame) {
  stack_request request = stack_request_of(*frame);
  stdout_sink out;
  format_stack_dump(out, request.number, request.ebp, request.esp, request.above, request.below,
                    caller_stack_words{request.ebp + 4 * static_cast<std::uint32_t>(request.above), {}});
}

// The rows start at the address with its low four bits cleared.
void do_sub_dump_mem(entry_frame* frame) {
  mem_request request = mem_request_of(*frame);
  stdout_sink out;
  format_mem_dump(out, request.number, request.address, request.rows,
                  readable_rows<std::uint32_t>(request.address & 0xFFFFFFF0u));
}

}  // extern "C"
