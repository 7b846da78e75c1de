// What the entry sequence of every routine leaves on the stack, and what the
// routines read from it. Plain 32-bit data, so that the reading is the same
// on any machine and can be tested there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math_dump.h"
#include "mem_dump.h"
#include "reg_dump.h"
#include "sse_area.h"
#include "stack_dump.h"
#include "widths.h"

// The routine's frame, lowest address first: the caller's registers in the
// order in which PUSHAD stores them, the caller's flags word (PUSHFD, the
// first instruction of every routine), the return address and the stack
// arguments of a dump, the one pushed last first.
struct entry_frame {
  std::uint32_t edi, esi, ebp;
  std::uint32_t esp_at_save;  // ESP when PUSHAD ran: just below the saved flags word
  std::uint32_t ebx, edx, ecx, eax;
  std::uint32_t flags;
  std::uint32_t return_address;
  std::uint32_t args[3];
};
static_assert(sizeof(entry_frame) == 13 * 4);
static_assert(offsetof(entry_frame, flags) == ENTRY_FRAME_FLAGS);

// The caller's SSE registers as the entry layer saves them, below the frame.
struct alignas(16) sse_area {
  unsigned char xmm[8][16];
  std::uint32_t mxcsr;
};
static_assert(offsetof(sse_area, mxcsr) == SSE_AREA_MXCSR);
static_assert(sizeof(sse_area) == SSE_AREA_BYTES);

// The caller's ESP before it pushed `arg_count` stack arguments, which is also
// its ESP once the routine has returned.
constexpr std::uint32_t caller_esp(const entry_frame& frame, std::uint32_t arg_count) {
  return frame.esp_at_save + 4 /* flags */ + 4 /* return address */ + 4 * arg_count;
}

// sub_dump_regs: the dump number is its one argument. EIP is the return
// address minus 10: the address of a 5-byte push of the dump number followed
// by a 5-byte near call.
constexpr reg_snapshot snapshot_regs(const entry_frame& frame) {
  return {static_cast<std::int32_t>(frame.args[0]),
          frame.eax,
          frame.ebx,
          frame.ecx,
          frame.edx,
          frame.esi,
          frame.edi,
          frame.ebp,
          caller_esp(frame, 1),
          frame.return_address - 10,
          frame.flags};
}

// sub_dump_stack: pushed as above count, below count, dump number.
constexpr stack_request<width32> stack_request_of(const entry_frame& frame) {
  return {static_cast<std::int32_t>(frame.args[0]), frame.ebp, caller_esp(frame, 3),
          static_cast<std::int32_t>(frame.args[2]), static_cast<std::int32_t>(frame.args[1])};
}

// sub_dump_mem: pushed as dump number, address, row count.
constexpr mem_request<width32> mem_request_of(const entry_frame& frame) {
  return {static_cast<std::int32_t>(frame.args[2]), frame.args[1], static_cast<std::int32_t>(frame.args[0])};
}

// sub_dump_math: the dump number; the entry layer saved the x87 state into
// `fsave_image`.
constexpr math_request<width32> math_request_of(const entry_frame& frame, const unsigned char* fsave_image) {
  return {static_cast<std::int32_t>(frame.args[0]), fsave_image};
}
