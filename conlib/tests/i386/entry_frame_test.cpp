// What the entry layer of conlib32 reads from a routine's frame, natively:
// the frame is plain 32-bit data.
#include "entry_frame.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// A frame as the entry sequence leaves it: PUSHAD's eight registers, the
// flags word, the return address and up to three stack arguments.
entry_frame frame_with(std::uint32_t return_address, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2) {
  return {0xD1, 0x51, 0xB9, 0xFFF0, 0xB1, 0xD2, 0xC1, 0xA1, 0x8C3, return_address, {a0, a1, a2}};
}

TEST(EntryFrame, RegisterSnapshot) {
  reg_snapshot regs = snapshot_regs(frame_with(0x08049010, 0xFFFFFFFE, 0, 0));
  EXPECT_EQ(regs.number, -2);
  EXPECT_EQ(regs.eax, 0xA1u);
  EXPECT_EQ(regs.ebx, 0xB1u);
  EXPECT_EQ(regs.ecx, 0xC1u);
  EXPECT_EQ(regs.edx, 0xD2u);
  EXPECT_EQ(regs.esi, 0x51u);
  EXPECT_EQ(regs.edi, 0xD1u);
  EXPECT_EQ(regs.ebp, 0xB9u);
  EXPECT_EQ(regs.esp, 0xFFF0u + 4 + 4 + 4);  // above the flags, return address and dump number
  EXPECT_EQ(regs.eip, 0x08049006u);
  EXPECT_EQ(regs.flags, 0x8C3u);
  EXPECT_EQ(snapshot_regs(frame_with(4, 0, 0, 0)).eip, 0xFFFFFFFAu);
}

TEST(EntryFrame, StackRequest) {
  stack_request<width32> request = stack_request_of(frame_with(0x08049010, 9, 0xFFFFFFFB, 3));
  EXPECT_EQ(request.number, 9);
  EXPECT_EQ(request.below, -5);
  EXPECT_EQ(request.above, 3);
  EXPECT_EQ(request.frame_pointer, 0xB9u);
  EXPECT_EQ(request.stack_pointer, 0xFFF0u + 4 + 4 + 12);
}

TEST(EntryFrame, MemoryRequest) {
  mem_request<width32> request = mem_request_of(frame_with(0x08049010, 0xFFFFFFFF, 0x0804A024, 3));
  EXPECT_EQ(request.number, 3);
  EXPECT_EQ(request.address, 0x0804A024u);
  EXPECT_EQ(request.rows, -1);
}

}  // namespace
