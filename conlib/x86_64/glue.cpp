// The C++ half of each routine: called by the entry layer (routines.S) with
// the address of the routine's frame and of the caller's saved vector
// registers, after the caller's registers and flags are saved, DF is clear,
// MXCSR is the default and the stack is aligned. A reading routine leaves its
// result in the frame's RAX slot, from which the entry layer pops it. The
// routines that print floating-point numbers also get the caller's x87 state
// as an FNSAVE image; the x87 is then empty and in its initial state.
#include <cstdint>

#include "entry_frame.h"
#include "operations.h"

namespace {

std::uint64_t address_of(const entry_frame* frame) { return reinterpret_cast<std::uintptr_t>(frame); }

}  // namespace

extern "C" {

void do_read_int(entry_frame* frame, const unsigned char*) {
  frame->rax = static_cast<std::uint64_t>(read_int<width64>());
}
void do_print_int(entry_frame* frame, const unsigned char*) {
  print_int<width64>(static_cast<long long>(frame->rax));
}
void do_print_string(entry_frame* frame, const unsigned char*) { print_string<width64>(frame->rax); }
void do_read_char(entry_frame* frame, const unsigned char*) {
  frame->rax = static_cast<std::uint64_t>(static_cast<std::int64_t>(read_char()));
}
void do_print_char(entry_frame* frame, const unsigned char*) {
  print_char(static_cast<unsigned char>(frame->rax));
}
void do_print_nl(entry_frame*, const unsigned char*) { print_nl(); }
void do_sub_dump_regs(entry_frame* frame, const unsigned char*) {
  dump_regs(snapshot_regs(*frame, address_of(frame)));
}
void do_sub_dump_stack(entry_frame* frame, const unsigned char*) {
  dump_stack(stack_request_of(*frame, address_of(frame)));
}
void do_sub_dump_mem(entry_frame* frame, const unsigned char*) { dump_mem(mem_request_of(*frame)); }
void do_sub_dump_math(entry_frame* frame, const unsigned char*, const unsigned char* fsave_image) {
  dump_math(math_request_of(*frame, fsave_image));
}
void do_sub_dump_sse(entry_frame* frame, const unsigned char* vectors, const unsigned char*) {
  dump_sse(sse_request_of(*frame, vectors));
}

}  // extern "C"
