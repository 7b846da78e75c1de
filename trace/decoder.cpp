/*
 * Turns the bytes of one x86 instruction into an Instruction by way of Capstone. The constructor
 * opens a handle for 32 or 64 bits, decode disassembles a single instruction with it, and the
 * destructor closes it. Helpers fold Capstone's register names into a mask with one bit per
 * general register, and look up the groups that decide the kind.
 */
#include "decoder.h"

#include <capstone/capstone.h>

#include "target.h"

namespace trace {
namespace {

// The general register that a Capstone register is (a part of), or -1.
int gpr_of(unsigned reg) {
  // The parts of a register share one number, so a write of al counts as a write of rax. The
  // flags, the instruction pointer and vector registers fall through to -1, which gpr_mask leaves
  // out.
  switch (reg) {
    case X86_REG_AL:
    case X86_REG_AH:
    case X86_REG_AX:
    case X86_REG_EAX:
    case X86_REG_RAX:
      return rax;
    case X86_REG_CL:
    case X86_REG_CH:
    case X86_REG_CX:
    case X86_REG_ECX:
    case X86_REG_RCX:
      return rcx;
    case X86_REG_DL:
    case X86_REG_DH:
    case X86_REG_DX:
    case X86_REG_EDX:
    case X86_REG_RDX:
      return rdx;
    case X86_REG_BL:
    case X86_REG_BH:
    case X86_REG_BX:
    case X86_REG_EBX:
    case X86_REG_RBX:
      return rbx;
    case X86_REG_SPL:
    case X86_REG_SP:
    case X86_REG_ESP:
    case X86_REG_RSP:
      return rsp;
    case X86_REG_BPL:
    case X86_REG_BP:
    case X86_REG_EBP:
    case X86_REG_RBP:
      return rbp;
    case X86_REG_SIL:
    case X86_REG_SI:
    case X86_REG_ESI:
    case X86_REG_RSI:
      return rsi;
    case X86_REG_DIL:
    case X86_REG_DI:
    case X86_REG_EDI:
    case X86_REG_RDI:
      return rdi;
    case X86_REG_R8B:
    case X86_REG_R8W:
    case X86_REG_R8D:
    case X86_REG_R8:
      return r8;
    case X86_REG_R9B:
    case X86_REG_R9W:
    case X86_REG_R9D:
    case X86_REG_R9:
      return r9;
    case X86_REG_R10B:
    case X86_REG_R10W:
    case X86_REG_R10D:
    case X86_REG_R10:
      return r10;
    case X86_REG_R11B:
    case X86_REG_R11W:
    case X86_REG_R11D:
    case X86_REG_R11:
      return r11;
    case X86_REG_R12B:
    case X86_REG_R12W:
    case X86_REG_R12D:
    case X86_REG_R12:
      return r12;
    case X86_REG_R13B:
    case X86_REG_R13W:
    case X86_REG_R13D:
    case X86_REG_R13:
      return r13;
    case X86_REG_R14B:
    case X86_REG_R14W:
    case X86_REG_R14D:
    case X86_REG_R14:
      return r14;
    case X86_REG_R15B:
    case X86_REG_R15W:
    case X86_REG_R15D:
    case X86_REG_R15:
      return r15;
    default:
      return -1;
  }
}

std::uint32_t gpr_mask(const cs_regs regs, std::uint8_t count) {
  std::uint32_t mask = 0;
  for (std::uint8_t i = 0; i < count; ++i) {
    int gpr = gpr_of(regs[i]);
    if (gpr >= 0) mask |= 1u << gpr;
  }
  return mask;
}

bool in_group(const cs_insn& insn, unsigned group) {
  for (std::uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    if (insn.detail->groups[i] == group) return true;
  }
  return false;
}

}  // namespace

Decoder::Decoder(bool bits64) {
  csh handle = 0;
  cs_open(CS_ARCH_X86, bits64 ? CS_MODE_64 : CS_MODE_32, &handle);
  // Without this option Capstone fills in no details, and decode takes the operands, the groups
  // and the register accesses from them.
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = handle;
}

Decoder::~Decoder() {
  csh handle = handle_;
  cs_close(&handle);
}

Instruction Decoder::decode(const std::uint8_t* bytes, std::size_t size, std::uint64_t address) const {
  Instruction result;
  cs_insn* insn = nullptr;
  // Bytes that form no instruction, or too few of them, return RESULT as it was built: kind
  // invalid, size 0, both masks 0.
  if (cs_disasm(handle_, bytes, size, address, 1, &insn) != 1) return result;
  result.size = insn->size;
  result.text = std::string(insn->mnemonic) + (insn->op_str[0] ? " " : "") + insn->op_str;
  cs_regs read, written;
  std::uint8_t read_count = 0, written_count = 0;
  if (cs_regs_access(handle_, insn, read, &read_count, written, &written_count) == CS_ERR_OK) {
    result.reads = gpr_mask(read, read_count);
    result.writes = gpr_mask(written, written_count);
  }
  const cs_x86& x86 = insn->detail->x86;
  // xor, sub and the like of a register with itself give 0 whatever it held.
  if ((insn->id == X86_INS_XOR || insn->id == X86_INS_SUB) && x86.op_count == 2 &&
      x86.operands[0].type == X86_OP_REG && x86.operands[1].type == X86_OP_REG &&
      x86.operands[0].reg == x86.operands[1].reg) {
    // For xor ecx, ecx the bit of rcx is cleared in reads but stays in writes: the old value does
    // not matter, yet the register changes.
    result.reads &= ~(1u << gpr_of(x86.operands[0].reg));
  }
  // True for ret 8 and push 5 too, so the target below is also made to depend on the kind.
  bool direct = x86.op_count == 1 && x86.operands[0].type == X86_OP_IMM;
  // The order counts: jmp belongs to the jump group as well, so it is tested before that group
  // makes it a branch, and int 0x80 is picked out before the interrupt group makes it a trap.
  if (in_group(*insn, X86_GRP_CALL)) {
    result.kind = Instruction::call;
  } else if (in_group(*insn, X86_GRP_RET)) {
    result.kind = Instruction::ret;
  } else if (insn->id == X86_INS_JMP || insn->id == X86_INS_LJMP) {
    result.kind = Instruction::jump;
  } else if (in_group(*insn, X86_GRP_JUMP)) {
    result.kind = Instruction::branch;
  } else if (insn->id == X86_INS_INT && direct && x86.operands[0].imm == 0x80) {
    result.kind = Instruction::interrupt80;
  } else if (insn->id == X86_INS_SYSCALL || insn->id == X86_INS_SYSENTER) {
    result.kind = Instruction::syscall;
  } else if (in_group(*insn, X86_GRP_INT) || in_group(*insn, X86_GRP_IRET)) {
    result.kind = Instruction::trap;
  } else if (insn->id == X86_INS_PUSH) {
    result.kind = Instruction::push;
    result.stack_bytes = x86.operands[0].size;
  } else if (insn->id == X86_INS_POP) {
    result.kind = Instruction::pop;
    result.stack_bytes = x86.operands[0].size;
  } else {
    result.kind = Instruction::other;
  }
  if (direct && (result.kind == Instruction::call || result.kind == Instruction::jump ||
                 result.kind == Instruction::branch)) {
    // Capstone has already added the address: a call e8 00 00 00 00 at 0x1000 is 5 bytes long and
    // gives 0x1005.
    result.target = static_cast<std::uint64_t>(x86.operands[0].imm);
  }
  // The text has been copied and x86 points into INSN, so the release comes last.
  cs_free(insn, 1);
  return result;
}

}  // namespace trace
