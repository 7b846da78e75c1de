// What the entry layer of conlib64 reads from a routine's frame, natively.
#include "entry_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vector_area.h"

namespace {

// A frame as the entry sequence leaves it, at `frame_address`: the fifteen
// registers, the flags, the return address and up to three stack arguments.
entry_frame frame_with(std::uint64_t return_address, std::uint64_t a0, std::uint64_t a1, std::uint64_t a2) {
  return {0xF15, 0xF14, 0xF13, 0xF12, 0xF11, 0xF10, 0xF9,  0xF8,           0xBB,
          0xD1,  0x51,  0xD2,  0xC1,  0xB1,  0xA1,  0x8C3, return_address, {a0, a1, a2}};
}
constexpr std::uint64_t frame_address = 0x7FFFFFFFE000;

TEST(EntryFrame, RegisterSnapshot) {
  reg_snapshot64 regs = snapshot_regs(frame_with(0x401010, 0xFFFFFFFFFFFFFFFE, 0, 0), frame_address);
  EXPECT_EQ(regs.number, -2);
  EXPECT_EQ(regs.rax, 0xA1u);
  EXPECT_EQ(regs.rbx, 0xB1u);
  EXPECT_EQ(regs.rcx, 0xC1u);
  EXPECT_EQ(regs.rdx, 0xD2u);
  EXPECT_EQ(regs.rsi, 0x51u);
  EXPECT_EQ(regs.rdi, 0xD1u);
  EXPECT_EQ(regs.rbp, 0xBBu);
  EXPECT_EQ(regs.r8, 0xF8u);
  EXPECT_EQ(regs.r9, 0xF9u);
  EXPECT_EQ(regs.r10, 0xF10u);
  EXPECT_EQ(regs.r11, 0xF11u);
  EXPECT_EQ(regs.r12, 0xF12u);
  EXPECT_EQ(regs.r13, 0xF13u);
  EXPECT_EQ(regs.r14, 0xF14u);
  EXPECT_EQ(regs.r15, 0xF15u);
  // Above the fifteen registers, the flags, the return address and the dump
  // number.
  EXPECT_EQ(regs.rsp, frame_address + 15 * 8 + 8 + 8 + 8);
  EXPECT_EQ(regs.rip, 0x401006u);
  EXPECT_EQ(regs.flags, 0x8C3u);
}

TEST(EntryFrame, StackAndMemoryRequests) {
  stack_request<width64> stack =
      stack_request_of(frame_with(0x401010, 9, 0xFFFFFFFFFFFFFFFB, 3), frame_address);
  EXPECT_EQ(stack.number, 9);
  EXPECT_EQ(stack.below, -5);
  EXPECT_EQ(stack.above, 3);
  EXPECT_EQ(stack.frame_pointer, 0xBBu);
  EXPECT_EQ(stack.stack_pointer, frame_address + 15 * 8 + 8 + 8 + 24);
  mem_request<width64> mem = mem_request_of(frame_with(0x401010, 0xFFFFFFFFFFFFFFFF, 0x7FFF0000A024, 3));
  EXPECT_EQ(mem.number, 3);
  EXPECT_EQ(mem.address, 0x7FFF0000A024u);
  EXPECT_EQ(mem.rows, -1);
}

// The SSE dump's registers come from their slots in the saved vector area.
TEST(EntryFrame, SseRequest) {
  unsigned char vectors[VECTOR_AREA_BYTES] = {};
  for (int i = 0; i < xmm_registers; ++i) {
    for (int b = 0; b < xmm_bytes; ++b)
      vectors[VECTOR_SLOT_BYTES * i + b] = static_cast<unsigned char>(16 * i + b);
    vectors[VECTOR_SLOT_BYTES * i + xmm_bytes] = 0xEE;  // beyond the XMM part of the slot
  }
  const unsigned char mxcsr[4] = {0xC0, 0x9F, 0, 0};
  std::memcpy(vectors + VECTOR_MXCSR, mxcsr, sizeof mxcsr);
  sse_request request = sse_request_of(frame_with(0x401010, 42, 0, 0), vectors);
  EXPECT_EQ(request.number, 42);
  EXPECT_EQ(request.mxcsr, 0x9FC0u);
  for (int i = 0; i < xmm_registers; ++i) {
    for (int b = 0; b < xmm_bytes; ++b)
      EXPECT_EQ(request.xmm[i][b], 16 * i + b) << "XMM" << i << " byte " << b;
  }
}

}  // namespace
