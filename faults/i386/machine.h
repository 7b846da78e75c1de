// What the catcher reads from an i386 program's saved state: its registers as
// conlib32's register dump shows them, and where it was.
#pragma once

#include <ucontext.h>

#include "reg_dump.h"

using machine_word = unsigned long;

// The flags word as PUSHF would give it: without the resume flag, which the
// saved state may hold.
constexpr std::uint32_t resume_flag = 0x10000;

inline reg_snapshot registers_of(const ucontext_t& state) {
  const greg_t* g = state.uc_mcontext.gregs;
  auto at = [g](int index) { return static_cast<std::uint32_t>(g[index]); };
  return {0,
          at(REG_EAX),
          at(REG_EBX),
          at(REG_ECX),
          at(REG_EDX),
          at(REG_ESI),
          at(REG_EDI),
          at(REG_EBP),
          at(REG_ESP),
          at(REG_EIP),
          at(REG_EFL) & ~resume_flag};
}

inline machine_word pc_of(const ucontext_t& state) { return registers_of(state).eip; }
inline machine_word sp_of(const ucontext_t& state) { return registers_of(state).esp; }
