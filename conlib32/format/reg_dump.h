// The register dump's text: four lines that show a caller's general
// registers, where its code asked for the dump, and its flags word.
#pragma once

#include <cstdint>

#include "text_sink.h"

// What the register dump captures. Every field is 32 bits.
struct reg_snapshot {
  std::int32_t number;  // the dump number the caller chose
  std::uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
  std::uint32_t esp;    // the caller's ESP before it pushed the dump number
  std::uint32_t eip;    // the return address minus 10
  std::uint32_t flags;  // the caller's flags word
};

constexpr char reg_format[] =
    "Register Dump # %d\n"
    "EAX = %.8X EBX = %.8X ECX = %.8X EDX = %.8X\n"
    "ESI = %.8X EDI = %.8X EBP = %.8X ESP = %.8X\n"
    "EIP = %.8X FLAGS = %.4X %s %s %s %s %s %s %s\n";
constexpr char carry_flag[] = "CF";
constexpr char zero_flag[] = "ZF";
constexpr char sign_flag[] = "SF";
constexpr char parity_flag[] = "PF";
constexpr char overflow_flag[] = "OF";
constexpr char dir_flag[] = "DF";
constexpr char aux_carry_flag[] = "AF";
constexpr char unset_flag[] = "  ";

// The text of one named flag: its name when the flag's bit is set in the
// flags word, two blanks when it is clear.
constexpr const char* flag_text(std::uint32_t flags, std::uint32_t mask, const char* name) {
  return (flags & mask) != 0 ? name : unset_flag;
}

// Writes the four lines of the register dump. The seven named flags follow
// the flags word from the highest bit down: OF DF SF ZF AF PF CF.
template <text_sink Sink>
void format_reg_dump(Sink& sink, const reg_snapshot& regs) {
  sink.print(reg_format, regs.number, regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, regs.ebp,
             regs.esp, regs.eip, regs.flags, flag_text(regs.flags, 0x800, overflow_flag),
             flag_text(regs.flags, 0x400, dir_flag), flag_text(regs.flags, 0x80, sign_flag),
             flag_text(regs.flags, 0x40, zero_flag), flag_text(regs.flags, 0x10, aux_carry_flag),
             flag_text(regs.flags, 0x4, parity_flag), flag_text(regs.flags, 0x1, carry_flag));
}
