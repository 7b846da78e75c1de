// What the catcher reads from an x86-64 program's saved state: its registers
// as conlib64's register dump shows them, and where it was.
#pragma once

#include <ucontext.h>

#include "reg_dump.h"

using machine_word = unsigned long long;

// The flags word as PUSHF would give it: without the resume flag, which the
// saved state may hold.
constexpr machine_word resume_flag = 0x10000;

inline reg_snapshot64 registers_of(const ucontext_t& state) {
  const greg_t* g = state.uc_mcontext.gregs;
  auto at = [g](int index) { return static_cast<machine_word>(g[index]); };
  return {0,
          at(REG_RAX),
          at(REG_RBX),
          at(REG_RCX),
          at(REG_RDX),
          at(REG_RSI),
          at(REG_RDI),
          at(REG_RBP),
          at(REG_RSP),
          at(REG_R8),
          at(REG_R9),
          at(REG_R10),
          at(REG_R11),
          at(REG_R12),
          at(REG_R13),
          at(REG_R14),
          at(REG_R15),
          at(REG_RIP),
          at(REG_EFL) & ~resume_flag};
}

inline machine_word pc_of(const ucontext_t& state) { return registers_of(state).rip; }
inline machine_word sp_of(const ucontext_t& state) { return registers_of(state).rsp; }
