#include "checker.h"

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace trace {

volatile int interrupts = 0;

namespace {

const char* const names64[gpr_count] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                        "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
const char* const names32[8] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};

// The registers a routine must give back as it found them, and those a call
// into the C library may change (but for the result, EAX/RAX).
constexpr std::uint32_t bit(int gpr) { return 1u << gpr; }
constexpr std::uint32_t callee_saved64 = bit(rbx) | bit(rbp) | bit(r12) | bit(r13) | bit(r14) | bit(r15);
constexpr std::uint32_t callee_saved32 = bit(rbx) | bit(rsi) | bit(rdi) | bit(rbp);
constexpr std::uint32_t caller_saved64 =
    bit(rcx) | bit(rdx) | bit(rsi) | bit(rdi) | bit(r8) | bit(r9) | bit(r10) | bit(r11);
constexpr std::uint32_t caller_saved32 = bit(rcx) | bit(rdx);

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

}  // namespace

Checker::Checker(Target& target, const Image& image, std::uint64_t step_limit)
    : target_(target),
      image_(image),
      decoder_(image.bits64()),
      step_limit_(step_limit),
      word_(image.bits64() ? 8 : 4),
      mask_(image.bits64() ? ~std::uint64_t{0} : 0xffffffffu) {
  scan_routines();
}

std::string Checker::reg(int gpr) const { return word_ == 8 ? names64[gpr] : names32[gpr]; }

std::string Checker::routine_name(std::uint64_t address) const {
  auto found = routines_.upper_bound(address);
  if (found == routines_.begin()) return image_.routine_of(address);
  return image_.routine_of(*std::prev(found));
}

std::string Checker::where(std::uint64_t address) const {
  Place place = image_.place(address);
  return place.file + ":" + std::to_string(place.line);
}

// Each rule's name, as the end of its warnings shows it (as a compiler names
// the option of a warning), for the README and for a search.
const char* const rule_names[] = {"",        "saved-register", "changed-by-call", "stack-balance",
                                  "runs-on", "call-state",     "system-call"};

void Checker::warn(std::uint64_t address, int rule, int gpr, const std::string& text) {
  if (!said_.emplace(address, rule, gpr).second) return;
  std::fprintf(stderr, "%s: warning: %s [%s]\n", where(address).c_str(), text.c_str(), rule_names[rule]);
  std::fflush(stderr);
  if (recorder_) recorder_->finding(rule_names[rule], text, address);
}

const Instruction& Checker::instruction(std::uint64_t address) {
  auto found = decoded_.find(address);
  if (found != decoded_.end()) return found->second;
  std::uint8_t bytes[15] = {};
  std::size_t size = sizeof bytes;
  while (size > 0 && !target_.read(address, bytes, size)) --size;
  return decoded_.emplace(address, decoder_.decode(bytes, size, address)).first->second;
}

// The routines known before the program runs: main, and every direct call's
// target in the learner's code.
void Checker::scan_routines() {
  for (const auto& [address, name] : image_.labels()) {
    if (name == "main") routines_.insert(address);
  }
  for (const Range& range : image_.learner_code()) {
    for (std::uint64_t at = range.begin; at < range.end;) {
      const Instruction& insn = instruction(at);
      if (insn.kind == Instruction::call && image_.is_learner(insn.target)) routines_.insert(insn.target);
      at += insn.size ? insn.size : 1;
    }
  }
  decoded_.clear();  // read from the file's image; decoded again from memory as the program runs
}

std::uint64_t Checker::word_at(std::uint64_t address) {
  std::uint64_t value = 0;
  target_.read(address, &value, word_);
  return value;
}

Checker::Entry* Checker::top_routine() {
  for (auto entry = stack_.rbegin(); entry != stack_.rend(); ++entry) {
    if (entry->kind == Entry::routine) return &*entry;
    if (entry->kind == Entry::library) return nullptr;
  }
  return nullptr;
}

std::vector<std::uint64_t> Checker::breakpoints() const {
  std::vector<std::uint64_t> addresses;
  for (const auto& [address, name] : image_.labels()) addresses.push_back(address);
  for (const Entry& entry : stack_) {
    if (image_.is_learner(entry.return_address)) addresses.push_back(entry.return_address);
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

void Checker::enter_routine(const Registers& registers, const std::string& caller) {
  routines_.insert(registers.pc);
  Entry entry;
  entry.kind = Entry::routine;
  entry.return_address = word_at(registers.gpr[rsp]);
  entry.stack_after = registers.gpr[rsp] + word_;
  entry.name = routine_name(registers.pc);
  entry.caller = caller;
  entry.entry_stack = registers.gpr[rsp];
  entry.entry_registers = registers;
  if (recorder_) recorder_->enter(entry.name, caller);
  stack_.push_back(std::move(entry));
}

// At a breakpoint while the program ran free: the learner's code again, at
// the return from a call (the innermost whose stack pointer fits) or at a
// routine's entry that the C library called. False when it is neither.
bool Checker::come_back(const Registers& registers) {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Entry& entry = stack_[i];
    if (entry.return_address != registers.pc || registers.gpr[rsp] < entry.stack_after) continue;
    if (entry.kind == Entry::library && !entry.keeps_registers) {
      std::uint32_t changed = word_ == 8 ? caller_saved64 : caller_saved32;
      for (int gpr = 0; gpr < gpr_count; ++gpr) {
        if (changed & bit(gpr)) clobbered_by_[gpr] = entry.name + " (called at " + entry.caller + ")";
      }
    }
    stack_.resize(i);
    // What a routine pushed as the arguments of a call that popped them
    // itself (ret N) is no longer there to pop.
    if (Entry* frame = top_routine(); frame && registers.gpr[rsp] > entry.stack_after) frame->pushes.clear();
    return true;
  }
  if (!image_.labels().contains(registers.pc)) return false;
  std::string caller = "the C library";
  for (auto entry = stack_.rbegin(); entry != stack_.rend(); ++entry) {
    if (entry->kind == Entry::library) {
      caller = entry->name + " (called at " + entry->caller + ")";
      break;
    }
  }
  for (std::string& by : clobbered_by_) by.clear();
  enter_routine(registers, caller);
  return true;
}

Outcome Checker::run() {
  Outcome outcome;
  bool stepping = false;
  int signal = 0;
  int interrupts_seen = 0;
  for (;;) {
    if (interrupts > interrupts_seen) {
      interrupts_seen = interrupts;
      // The first Ctrl-C reaches the program too, which ends as it would
      // without the tracer; a second one ends it here.
      if (interrupts_seen > 1) outcome.stopped = true;
    }
    if (outcome.steps >= step_limit_) outcome.stopped = true;
    if (outcome.stopped) {
      target_.kill();
      outcome.killed = true;
      outcome.code = SIGKILL;
      return outcome;
    }
    Stop stop;
    if (!stepping) {
      stop = target_.resume(breakpoints(), signal);
      signal = 0;
      if (stop.kind == Stop::breakpoint) stepping = come_back(target_.registers());
    } else {
      const Registers before = target_.registers();
      const Instruction& insn = instruction(before.pc);
      if (recorder_ && !signal) recorder_->step(before, insn);
      before_step(before, insn);
      stop = target_.step(signal);
      signal = 0;
      ++outcome.steps;
      const Registers& after = target_.registers();
      if (stop.kind == Stop::stepped || (stop.kind == Stop::signal && after.pc != before.pc)) {
        stepping = after_step(before, insn, after);
      }
      if (stop.kind == Stop::signal && stepping) {
        // The signal's handler runs free; where it was interrupted, the
        // learner's code is stepped again.
        Entry entry;
        entry.kind = Entry::signal;
        entry.return_address = after.pc;
        entry.stack_after = after.gpr[rsp];
        stack_.push_back(entry);
        stepping = false;
      }
    }
    if (stop.kind == Stop::signal) signal = stop.code;
    if (stop.kind == Stop::exited || stop.kind == Stop::killed) {
      outcome.killed = stop.kind == Stop::killed;
      outcome.code = stop.code;
      return outcome;
    }
  }
}

void Checker::before_step(const Registers& before, const Instruction& insn) {
  check_reads(before, insn);
  if (insn.kind == Instruction::ret) {
    if (Entry* frame = top_routine()) check_return(before, *frame);
  }
}

// Rule 2: a register that a call into the C library may have changed, read
// before the learner's code wrote it. A push only keeps it (a routine that
// saves the registers it uses), and reads nothing that matters yet.
void Checker::check_reads(const Registers& before, const Instruction& insn) {
  if (insn.kind == Instruction::push) return;
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if (!(insn.reads & bit(gpr)) || clobbered_by_[gpr].empty()) continue;
    std::string keep = word_ == 8 ? "RBX, R12-R15" : "EBX, ESI, EDI";
    warn(before.pc, 2, gpr,
         routine_name(before.pc) + " reads " + reg(gpr) + " (" + insn.text + "), but " + clobbered_by_[gpr] +
             " may have changed it: the C library keeps only " +
             (word_ == 8 ? "RBX, RBP, R12-R15" : "EBX, ESI, EDI, EBP") + "; keep the value in " + keep +
             " (saved by your routine) or push " + lower(reg(gpr)) + " before the call and pop it after");
  }
}

// Rules 1 and 3, at a ret: the stack pointer where it was at the routine's
// entry, and the registers that belong to the caller as they were then.
void Checker::check_return(const Registers& before, const Entry& frame) {
  std::string routine = routine_name(before.pc);
  std::uint32_t saved = word_ == 8 ? callee_saved64 : callee_saved32;
  if (before.gpr[rsp] != frame.entry_stack) {
    std::int64_t difference = static_cast<std::int64_t>(frame.entry_stack - before.gpr[rsp]);
    std::string text =
        routine + " returns with the stack pointer " + std::to_string(std::abs(difference)) + " bytes " +
        (difference > 0 ? "below" : "above") + " where it was at its entry, so its ret takes " +
        (difference > 0 ? "a word it pushed" : "a word of its caller's") + " for the return address";
    if (difference > 0) {
      unsigned unpopped = 0;
      for (const auto& push : frame.pushes) unpopped += push.second;
      if (unpopped == static_cast<std::uint64_t>(difference) && !frame.pushes.empty()) {
        std::string lines;
        for (const auto& push : frame.pushes) {
          lines += (lines.empty() ? "" : ", ") + std::to_string(image_.place(push.first).line);
        }
        text += " (the push" + std::string(frame.pushes.size() > 1 ? "es at lines " : " at line ") + lines +
                (frame.pushes.size() > 1 ? " are" : " is") + " never popped)";
      }
      text += word_ == 8 ? "; before its ret, pop what it pushed (leave, after push rbp / mov rbp, rsp)"
                         : "; before its ret, pop what it pushed (leave, after push ebp / mov ebp, esp)";
    } else {
      text += "; pop only what the routine pushed";
    }
    warn(before.pc, 3, rsp, text);
    // Its frame pointer is then the same mistake: leave restores both.
    saved &= ~bit(rbp);
  }
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if (!(saved & bit(gpr))) continue;
    std::uint64_t was = frame.entry_registers.gpr[gpr] & mask_, now = before.gpr[gpr] & mask_;
    if (was == now) continue;
    std::string name = reg(gpr), low = lower(name);
    std::string changed =
        frame.first_write[gpr] ? " at line " + std::to_string(image_.place(frame.first_write[gpr]).line) : "";
    warn(before.pc, 1, gpr,
         routine + " changed " + name + changed + " (" + hex(was) + " -> " + hex(now) +
             ") and returns without restoring it; " + name + " belongs to the caller (" + frame.caller +
             "): push " + low + " at the start of " + routine + " and pop " + low + " before its ret");
  }
}

bool Checker::after_step(const Registers& before, const Instruction& insn, const Registers& after) {
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if (insn.writes & bit(gpr)) clobbered_by_[gpr].clear();
  }
  if (Entry* frame = top_routine()) {
    for (int gpr = 0; gpr < gpr_count; ++gpr) {
      if ((insn.writes & bit(gpr)) && !frame->first_write[gpr] && gpr != rsp)
        frame->first_write[gpr] = before.pc;
    }
    if (insn.kind == Instruction::push) {
      frame->pushes.emplace_back(before.pc, insn.stack_bytes);
    } else if (insn.kind == Instruction::pop) {
      if (!frame->pushes.empty()) frame->pushes.pop_back();
    } else if ((insn.writes & bit(rsp)) && insn.kind == Instruction::other) {
      frame->pushes.clear();  // sub rsp, leave, mov rsp, rbp: no longer pushes one by one
    }
  }
  bool in_learner = image_.is_learner(after.pc);
  std::uint64_t next = before.pc + insn.size;
  switch (insn.kind) {
    case Instruction::call:
      if (in_learner) {
        enter_routine(after, where(before.pc));
        return true;
      } else {
        check_library_call(before, insn);
        Entry entry;
        entry.kind = Entry::library;
        entry.return_address = next;
        entry.stack_after = before.gpr[rsp];
        entry.name = image_.callee_name(after.pc);
        entry.caller = where(before.pc);
        entry.keeps_registers = image_.is_kit(after.pc);
        stack_.push_back(std::move(entry));
        return false;
      }
    case Instruction::ret:
      for (std::size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].kind != Entry::routine) continue;
        stack_.resize(i);
        if (recorder_) recorder_->leave();
        break;
      }
      return in_learner;
    case Instruction::jump:
      return in_learner;
    default:
      break;
  }
  // Rule 4: straight on from one routine into the next.
  if (after.pc == next) {
    if (!in_learner) {
      warn(before.pc, 4, -1,
           routine_name(before.pc) + " runs on past the end of its code (no ret or jmp after " + insn.text +
               "): end " + routine_name(before.pc) + " with ret");
    } else if (routines_.contains(after.pc)) {
      std::string from = routine_name(before.pc), into = routine_name(after.pc);
      warn(before.pc, 4, -1,
           from + " runs on into " + into + " (" + where(after.pc) + ") without a ret or jmp after " +
               insn.text + ": end " + from + " with ret");
    }
  }
  return in_learner;
}

void Checker::check_library_call(const Registers&, const Instruction&) {}
void Checker::check_system_call(const Registers&, const Instruction&) {}

}  // namespace trace
