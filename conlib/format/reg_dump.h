// The register dump's text: the caller's general registers, where its code
// asked for the dump, and its flags word. Four lines in conlib32, six in
// conlib64.
#pragma once

#include <cstdint>

#include "flag_bits.h"
#include "text_sink.h"

// What conlib32's register dump captures. Every field is 32 bits.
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
constexpr const char* flag_text(unsigned long long flags, unsigned mask, const char* name) {
  return (flags & mask) != 0 ? name : unset_flag;
}

// The seven named flags' texts, from the highest bit down: OF DF SF ZF AF PF
// CF.
struct flag_texts {
  const char* text[7];
  constexpr explicit flag_texts(unsigned long long flags)
      : text{flag_text(flags, FLAG_OF, overflow_flag),  flag_text(flags, FLAG_DF, dir_flag),
             flag_text(flags, FLAG_SF, sign_flag),      flag_text(flags, FLAG_ZF, zero_flag),
             flag_text(flags, FLAG_AF, aux_carry_flag), flag_text(flags, FLAG_PF, parity_flag),
             flag_text(flags, FLAG_CF, carry_flag)} {}
};

// Writes the four lines of conlib32's register dump.
template <text_sink Sink>
void format_reg_dump(Sink& sink, const reg_snapshot& regs) {
  flag_texts flags(regs.flags);
  sink.print(reg_format, regs.number, regs.eax, regs.ebx, regs.ecx, regs.edx, regs.esi, regs.edi, regs.ebp,
             regs.esp, regs.eip, regs.flags, flags.text[0], flags.text[1], flags.text[2], flags.text[3],
             flags.text[4], flags.text[5], flags.text[6]);
}

// What conlib64's register dump captures. Every field is 64 bits.
struct reg_snapshot64 {
  long long number;  // the dump number the caller chose
  unsigned long long rax, rbx, rcx, rdx, rsi, rdi, rbp;
  unsigned long long rsp;  // the caller's RSP before it pushed the dump number
  unsigned long long r8, r9, r10, r11, r12, r13, r14, r15;
  unsigned long long rip;    // the return address minus 10
  unsigned long long flags;  // the caller's flags word
};

constexpr char reg_format64[] =
    "Register Dump # %lld\n"
    "RAX = %.16llX RBX = %.16llX RCX = %.16llX RDX = %.16llX\n"
    "RSI = %.16llX RDI = %.16llX RBP = %.16llX RSP = %.16llX\n"
    "R8  = %.16llX R9  = %.16llX R10 = %.16llX R11 = %.16llX\n"
    "R12 = %.16llX R13 = %.16llX R14 = %.16llX R15 = %.16llX\n"
    "RIP = %.16llX FLAGS = %.4llX %s %s %s %s %s %s %s\n";

// Writes the six lines of conlib64's register dump.
template <text_sink Sink>
void format_reg_dump(Sink& sink, const reg_snapshot64& regs) {
  flag_texts flags(regs.flags);
  sink.print(reg_format64, regs.number, regs.rax, regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi, regs.rbp,
             regs.rsp, regs.r8, regs.r9, regs.r10, regs.r11, regs.r12, regs.r13, regs.r14, regs.r15, regs.rip,
             regs.flags, flags.text[0], flags.text[1], flags.text[2], flags.text[3], flags.text[4],
             flags.text[5], flags.text[6]);
}
