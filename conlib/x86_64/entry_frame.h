// What the entry sequence of every routine leaves on the stack, and what the
// routines read from it. Plain 64-bit data, so that the reading can be tested
// on its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math_dump.h"
#include "mem_dump.h"
#include "reg_dump.h"
#include "sse_dump.h"
#include "stack_dump.h"
#include "vector_area.h"
#include "widths.h"

// The routine's frame, lowest address first: the caller's general registers
// but RSP, pushed from RAX to R15, the caller's flags (PUSHFQ, the first
// instruction of every routine), the return address and the stack arguments
// of a dump, the one pushed last first.
struct entry_frame {
  std::uint64_t r15, r14, r13, r12, r11, r10, r9, r8, rbp, rdi, rsi, rdx, rcx, rbx, rax;
  std::uint64_t flags;
  std::uint64_t return_address;
  std::uint64_t args[3];
};
static_assert(sizeof(entry_frame) == 20 * 8);
static_assert(offsetof(entry_frame, flags) == ENTRY_FRAME_FLAGS);

// The caller's vector registers as the entry layer saves them, below the
// frame (vector_area.h).
struct alignas(64) vector_area {
  unsigned char slots[32][VECTOR_SLOT_BYTES];
  std::uint64_t masks[8];
  std::uint32_t mxcsr;
};
static_assert(offsetof(vector_area, masks) == VECTOR_MASKS);
static_assert(offsetof(vector_area, mxcsr) == VECTOR_MXCSR);
static_assert(sizeof(vector_area) == VECTOR_AREA_BYTES);

// The caller's RSP before it pushed `arg_count` stack arguments, which is also
// its RSP once the routine has returned. `frame_address` is where the frame
// lies: RSP after the entry layer's pushes.
constexpr std::uint64_t caller_rsp(std::uint64_t frame_address, int arg_count) {
  return frame_address + offsetof(entry_frame, args) + 8 * static_cast<std::uint64_t>(arg_count);
}

// sub_dump_regs: the dump number is its one argument. RIP is the return
// address minus 10: the address of a 5-byte push of the dump number followed
// by a 5-byte near call.
constexpr reg_snapshot64 snapshot_regs(const entry_frame& frame, std::uint64_t frame_address) {
  return {static_cast<long long>(frame.args[0]),
          frame.rax,
          frame.rbx,
          frame.rcx,
          frame.rdx,
          frame.rsi,
          frame.rdi,
          frame.rbp,
          caller_rsp(frame_address, 1),
          frame.r8,
          frame.r9,
          frame.r10,
          frame.r11,
          frame.r12,
          frame.r13,
          frame.r14,
          frame.r15,
          frame.return_address - 10,
          frame.flags};
}

// sub_dump_stack: pushed as above count, below count, dump number.
constexpr stack_request<width64> stack_request_of(const entry_frame& frame, std::uint64_t frame_address) {
  return {static_cast<long long>(frame.args[0]), frame.rbp, caller_rsp(frame_address, 3),
          static_cast<long long>(frame.args[2]), static_cast<long long>(frame.args[1])};
}

// sub_dump_mem: pushed as dump number, address, row count.
constexpr mem_request<width64> mem_request_of(const entry_frame& frame) {
  return {static_cast<long long>(frame.args[2]), frame.args[1], static_cast<long long>(frame.args[0])};
}

// sub_dump_math: the dump number; the entry layer saved the x87 state into
// `fsave_image`.
constexpr math_request<width64> math_request_of(const entry_frame& frame, const unsigned char* fsave_image) {
  return {static_cast<long long>(frame.args[0]), fsave_image};
}

// sub_dump_sse: the dump number; the entry layer saved the caller's vector
// registers and MXCSR into `vectors` (vector_area.h). (The library may call
// no C library function but its four, so the copies are the compiler's own.)
inline sse_request sse_request_of(const entry_frame& frame, const unsigned char* vectors) {
  sse_request request{static_cast<long long>(frame.args[0]), 0, {}};
  __builtin_memcpy(&request.mxcsr, vectors + VECTOR_MXCSR, sizeof request.mxcsr);
  for (int i = 0; i < xmm_registers; ++i) {
    __builtin_memcpy(request.xmm[i], vectors + VECTOR_SLOT_BYTES * i, xmm_bytes);
  }
  return request;
}
