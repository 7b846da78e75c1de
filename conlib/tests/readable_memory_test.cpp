// Reading memory that may not be readable, natively: a page made unreadable
// with mprotect between two readable ones.
#include "readable_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace {

// Tests work at both edges of the middle page, so one wrong byte in a range check changes a
// result.
class ReadableMemory : public testing::Test {
 protected:
  void SetUp() override {
    void* mapped = mmap(nullptr, 3 * page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    pages_ = static_cast<unsigned char*>(mapped);
    // The fill must come before the mprotect, as a later write to the middle page would fault.
    // Neighbouring bytes differ by 7 modulo 256, so a copy taken one byte off fails the memcmp.
    for (std::size_t i = 0; i < 3 * page_bytes; ++i) pages_[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(mprotect(hole(), page_bytes, PROT_NONE), 0);
  }
  void TearDown() override { munmap(pages_, 3 * page_bytes); }

  unsigned char* hole() { return pages_ + page_bytes; }
  std::uintptr_t address(const unsigned char* p) { return reinterpret_cast<std::uintptr_t>(p); }

  unsigned char* pages_ = nullptr;
};

TEST_F(ReadableMemory, CopiesWhatCanBeReadAndRefusesTheRest) {
  memory_reader reader;
  unsigned char copy[8];
  EXPECT_TRUE(reader.copy(copy, address(hole() - 8), 8));
  EXPECT_EQ(std::memcmp(copy, hole() - 8, 8), 0);
  EXPECT_FALSE(reader.copy(copy, address(hole()), 8));
  // The first 4 bytes are readable and the last 4 are not: a partly readable range is refused as a
  // whole.
  EXPECT_FALSE(reader.copy(copy, address(hole() - 4), 8)) << "across the edge of the unreadable page";
  EXPECT_FALSE(reader.copy(copy, 0, 8)) << "address 0";
  // Nothing of a refused copy stays behind in the pipe.
  EXPECT_TRUE(reader.copy(copy, address(hole() + page_bytes), 8));
  EXPECT_EQ(std::memcmp(copy, hole() + page_bytes, 8), 0);
}

TEST_F(ReadableMemory, RowsAcrossTheUnreadablePage) {
  // Row i starts 16 * i bytes past this base. With 4096-byte pages, row 1 is the hole's first, row
  // 256 its last and row 257 the first one after it.
  readable_rows<std::uintptr_t> rows(address(hole() - 16));
  const unsigned char* before = rows[0];
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(std::memcmp(before, hole() - 16, 16), 0);
  EXPECT_EQ(rows[1], nullptr);
  EXPECT_EQ(rows[page_bytes / 16], nullptr);
  const unsigned char* after = rows[page_bytes / 16 + 1];
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::memcmp(after, hole() + page_bytes, 16), 0);
}

}  // namespace
