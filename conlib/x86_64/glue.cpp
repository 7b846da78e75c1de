// The C++ half of each routine: called by the entry layer (routines.S) with
// the address of the routine's frame and of the caller's saved vector
// registers, after the caller's registers and flags are saved, DF is clear,
// MXCSR is the default and the stack is aligned. A reading routine leaves its
// result in the frame's RAX slot, from which the entry layer pops it. The
// routines that print floating-point numbers also get the caller's x87 state
// as an FNSAVE image; the x87 is then empty and in its initial state.
#include <cstdint>

#include "halves.h"
#include "operations.h"

namespace {

std::uint64_t address_of(const entry_frame* frame) { return reinterpret_cast<std::uintptr_t>(frame); }

}  // namespace

extern "C" {

void do_read_int(entry_frame* frame, const unsigned char*) {
  frame->rax = static_cast<std::uint64_t>(scan_number<width64>());
}
void do_print_int(entry_frame* frame, const unsigned char*) {
  write_number<width64>(static_cast<long long>(frame->rax));
}
void do_print_string(entry_frame* frame, const unsigned char*) { write_text<width64>(frame->rax); }
void do_read_char(entry_frame* frame, const unsigned char*) {
  frame->rax = static_cast<std::uint64_t>(static_cast<std::int64_t>(scan_byte()));
}
void do_print_char(entry_frame* frame, const unsigned char*) {
  write_byte(static_cast<unsigned char>(frame->rax));
}
void do_print_nl(entry_frame*, const unsigned char*) { write_line_end(); }
void do_sub_dump_regs(entry_frame* frame, const unsigned char*) {
  write_reg_dump(snapshot_regs(*frame, address_of(frame)));
}
void do_sub_dump_stack(entry_frame* frame, const unsigned char*) {
  write_stack_dump(stack_request_of(*frame, address_of(frame)));
}
void do_sub_dump_mem(entry_frame* frame, const unsigned char*) { write_mem_dump(mem_request_of(*frame)); }
void do_sub_dump_math(entry_frame* frame, const unsigned char*, const unsigned char* fsave_image) {
  write_math_dump(math_request_of(*frame, fsave_image));
}
void do_sub_dump_sse(entry_frame* frame, const unsigned char* vectors, const unsigned char*) {
  write_sse_dump(sse_request_of(*frame, vectors));
}

}  // extern "C"
