// What the rules need of one instruction, from Capstone: its kind, its
// length, which general registers it reads and writes (implicit ones
// included), and the target of a direct call or jump.
#pragma once

#include <cstdint>
#include <string>

namespace trace {

struct Instruction {
  // other, push and pop go straight on to the next instruction; trap is an
  // int, int3 or iret other than int 0x80.
  enum Kind { other, call, ret, jump, branch, interrupt80, syscall, trap, push, pop, invalid } kind = invalid;
  bool straight_on() const { return kind == other || kind == push || kind == pop; }
  unsigned size = 0;
  std::uint32_t reads = 0;  // bit N: general register N (trace::Gpr)
  std::uint32_t writes = 0;
  std::uint64_t target = 0;  // a direct call's or jump's, else 0
  unsigned stack_bytes = 0;  // what a push or pop moves
  std::string text;          // as a listing shows it: "push rbx"
};

class Decoder {
 public:
  explicit Decoder(bool bits64);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // Decodes the instruction in BYTES (up to 15) at ADDRESS.
  Instruction decode(const std::uint8_t* bytes, std::size_t size, std::uint64_t address) const;

 private:
  std::size_t handle_ = 0;
};

}  // namespace trace
