// Reading memory that may not be readable, without a fault and without a
// signal handler: the bytes go through a pipe, and the kernel, which checks
// the source of a write, answers EFAULT for an address the process cannot
// read instead of faulting. qemu-i386 checks a guest's pages the same way,
// so the answer is the same under the emulator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raw_syscall.h"  // the processor's own, beside its entry layer

// Readability changes from one page to the next, never within a page.
constexpr std::size_t page_bytes = 4096;

class memory_reader {
 public:
  // Without a pipe (no descriptor left) nothing counts as readable: the
  // reader never touches memory itself.
  memory_reader() {
    if (sys::call(sys::pipe2, reinterpret_cast<long>(fds_), sys::o_cloexec) != 0) {
      fds_[0] = fds_[1] = -1;
    }
  }
  ~memory_reader() {
    if (fds_[0] >= 0) {
      sys::call(sys::close, fds_[0]);
      sys::call(sys::close, fds_[1]);
    }
  }
  memory_reader(const memory_reader&) = delete;
  memory_reader& operator=(const memory_reader&) = delete;

  // Copies the `size` bytes at `from` to `to` and says whether all of them
  // could be read. `size` is at most page_bytes, which a pipe always holds
  // whole; what a partial copy wrote is taken back out of the pipe.
  bool copy(void* to, std::uintptr_t from, std::size_t size) {
    if (fds_[1] < 0) return false;
    long written = sys::call(sys::write, fds_[1], static_cast<long>(from), static_cast<long>(size));
    if (written <= 0) return false;
    auto* out = static_cast<unsigned char*>(to);
    for (long taken = 0, n; taken < written; taken += n) {
      n = sys::call(sys::read, fds_[0], reinterpret_cast<long>(out + taken), written - taken);
      if (n <= 0) return false;
    }
    return static_cast<std::size_t>(written) == size;
  }

 private:
  int fds_[2];
};

// A memory dump's rows, row `index` being the 16 bytes at first_row + 16 *
// index (wrapping around at the top of the address space), read a page at a
// time: a null row could not be read. Rows are asked for in order, so each
// page is copied once.
template <class Address>
class readable_rows {
 public:
  explicit readable_rows(Address first_row) : first_row_(first_row) {}

  const unsigned char* operator[](Address index) {
    Address row = static_cast<Address>(first_row_ + 16 * index);
    Address page = row & ~static_cast<Address>(page_bytes - 1);
    if (!loaded_ || page != page_) {
      page_ = page;
      loaded_ = true;
      readable_ = reader_.copy(bytes_, page, page_bytes);
    }
    return readable_ ? bytes_ + (row - page) : nullptr;
  }

 private:
  memory_reader reader_;
  Address first_row_;
  Address page_ = 0;
  bool loaded_ = false;
  bool readable_ = false;
  unsigned char bytes_[page_bytes];
};
