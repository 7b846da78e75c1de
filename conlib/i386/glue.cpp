// The C++ half of each routine but sub_dump_math (math_glue.cpp): called by
// the entry layer (routines.S) with the address of the routine's frame, after
// the caller's registers and flags are saved, DF is clear and the stack is
// aligned to 16 bytes. A reading routine leaves its result in the frame's EAX
// slot, from which the entry layer's POPAD loads it.
//
// Compiled for i386 with -mgeneral-regs-only: nothing here touches the x87,
// whose registers a caller may have full.
#include <cstdint>

#include "halves.h"
#include "operations.h"

extern "C" {

void do_read_int(entry_frame* frame) { frame->eax = static_cast<std::uint32_t>(scan_number<width32>()); }
void do_print_int(entry_frame* frame) { write_number<width32>(static_cast<std::int32_t>(frame->eax)); }
void do_print_string(entry_frame* frame) { write_text<width32>(frame->eax); }
void do_read_char(entry_frame* frame) { frame->eax = static_cast<std::uint32_t>(scan_byte()); }
void do_print_char(entry_frame* frame) { write_byte(static_cast<int>(frame->eax)); }
void do_print_nl(entry_frame*) { write_line_end(); }
void do_sub_dump_regs(entry_frame* frame) { write_reg_dump(snapshot_regs(*frame)); }
void do_sub_dump_stack(entry_frame* frame) { write_stack_dump(stack_request_of(*frame)); }
void do_sub_dump_mem(entry_frame* frame) { write_mem_dump(mem_request_of(*frame)); }

}  // extern "C"
