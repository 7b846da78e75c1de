#include "checker.h"

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace trace {

volatile std::sig_atomic_t interrupts = 0;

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

// The C library's functions whose result fills EDX:EAX (i386: a 64-bit
// integer) or RDX:RAX (x86-64: a structure of two longs): EDX/RDX is then a
// result, read rightly.
bool returns_in_edx(const std::string& name, unsigned word) {
  static const std::set<std::string> i386 = {"atoll", "strtoll",   "strtoull",
                                             "llabs", "strtoimax", "strtoumax"};
  static const std::set<std::string> x86_64 = {"ldiv", "lldiv", "imaxdiv"};
  return (word == 4 ? i386 : x86_64).contains(name);
}

}  // namespace

Checker::Checker(Target& target, const Image& image, std::uint64_t step_limit, Recorder* recorder)
    : target_(target),
      image_(image),
      decoder_(image.bits64()),
      step_limit_(step_limit),
      word_(image.bits64() ? 8 : 4),
      mask_(image.bits64() ? ~std::uint64_t{0} : 0xffffffffu),
      recorder_(recorder) {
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
  if (routines_.insert(registers.pc).second) runs_.clear();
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
      if (returns_in_edx(entry.name, word_)) changed &= ~bit(rdx);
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
    } else if (const auto& run = run_of(target_.registers().pc); run.size() > 1 && !recorder_) {
      stop = run_straight(run, signal, stepping, outcome);
      signal = 0;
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
        interrupted_at(after);
        stepping = false;
      }
    }
    if (stop.kind == Stop::signal) {
      signal = stop.code;
      tell_fault(signal, target_.registers());
    }
    if (stop.kind == Stop::exited || stop.kind == Stop::killed) {
      outcome.killed = stop.kind == Stop::killed;
      outcome.code = stop.code;
      return outcome;
    }
  }
}

// What the trace adds to the fault report when a fatal signal follows a ret
// that did not go back to its caller, or a call or jump through a pointer
// to what is not code: the report alone sees only where the program died.
void Checker::tell_fault(int signal, const Registers& registers) {
  if (fault_told_ || (signal != SIGSEGV && signal != SIGBUS && signal != SIGILL && signal != SIGFPE)) return;
  fault_told_ = true;
  if (!departure_.from) return;
  std::string text;
  if (departure_.kind == Instruction::ret) {
    text = "the ret at " + where(departure_.from) + " in " + routine_name(departure_.from) + " went to " +
           hex(departure_.to) + ", not to its return address (" + hex(departure_.expected) +
           (image_.is_learner(departure_.expected) ? ", " + where(departure_.expected) : std::string()) +
           "): the stack under it did not hold the return address";
  } else if (registers.pc == departure_.to) {
    text = std::string("the ") + (departure_.kind == Instruction::call ? "call" : "jmp") + " at " +
           where(departure_.from) + " went through a pointer to " + hex(departure_.to) +
           ", which is not code";
  } else {
    return;
  }
  std::fprintf(stderr, "kit trace: %s\n", text.c_str());
  std::fflush(stderr);
}

// A signal's handler runs free; where it interrupted the learner's code, that
// code is followed again.
void Checker::interrupted_at(const Registers& registers) {
  Entry entry;
  entry.kind = Entry::signal;
  entry.return_address = registers.pc;
  entry.stack_after = registers.gpr[rsp];
  stack_.push_back(entry);
}

const std::vector<std::uint64_t>& Checker::run_of(std::uint64_t address) {
  auto found = runs_.find(address);
  if (found != runs_.end()) return found->second;
  std::vector<std::uint64_t> run;
  for (std::uint64_t at = address; image_.is_learner(at) && (at == address || !routines_.contains(at));) {
    const Instruction& insn = instruction(at);
    if (!insn.straight_on() || insn.size == 0) break;
    run.push_back(at);
    at += insn.size;
  }
  return runs_.emplace(address, std::move(run)).first->second;
}

// The run goes at the program's full speed to a breakpoint after its last
// instruction; then what each of its instructions did is followed as if
// they had been stepped (none of it depends on the registers' values). A
// signal on the way stops it at the instruction it interrupted.
Stop Checker::run_straight(const std::vector<std::uint64_t>& run, int signal, bool& stepping,
                           Outcome& outcome) {
  const Instruction& last = instruction(run.back());
  std::uint64_t end = run.back() + last.size;
  Stop stop = target_.resume({end}, signal);
  if (stop.kind == Stop::exited || stop.kind == Stop::killed) return stop;
  const Registers& after = target_.registers();
  std::uint64_t reached = stop.kind == Stop::breakpoint ? end : after.pc;
  for (std::uint64_t address : run) {
    if (address >= reached) break;
    const Instruction& insn = instruction(address);
    check_reads(address, insn);
    note_effects(address, insn);
    ++outcome.steps;
  }
  if (stop.kind == Stop::breakpoint) {
    stepping = check_straight_on(run.back(), last, end);
    return {Stop::stepped};
  }
  interrupted_at(after);
  stepping = false;
  return stop;
}

void Checker::before_step(const Registers& before, const Instruction& insn) {
  check_reads(before.pc, insn);
  if (insn.kind == Instruction::interrupt80 || insn.kind == Instruction::syscall)
    check_system_call(before, insn);
  if (insn.kind == Instruction::ret) {
    if (Entry* frame = top_routine()) check_return(before, *frame);
  }
}

// Rule 2: a register that a call into the C library may have changed, read
// before the learner's code wrote it. A push only keeps it (a routine that
// saves the registers it uses), and reads nothing that matters yet.
void Checker::check_reads(std::uint64_t address, const Instruction& insn) {
  if (insn.kind == Instruction::push) return;
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if (!(insn.reads & bit(gpr)) || clobbered_by_[gpr].empty()) continue;
    std::string keep = word_ == 8 ? "RBX, R12-R15" : "EBX, ESI, EDI";
    warn(address, 2, gpr,
         routine_name(address) + " reads " + reg(gpr) + " (" + insn.text + "), but " + clobbered_by_[gpr] +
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

void Checker::note_effects(std::uint64_t address, const Instruction& insn) {
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if (insn.writes & bit(gpr)) clobbered_by_[gpr].clear();
  }
  Entry* frame = top_routine();
  if (!frame) return;
  for (int gpr = 0; gpr < gpr_count; ++gpr) {
    if ((insn.writes & bit(gpr)) && !frame->first_write[gpr] && gpr != rsp) frame->first_write[gpr] = address;
  }
  if (insn.kind == Instruction::push) {
    frame->pushes.emplace_back(address, insn.stack_bytes);
  } else if (insn.kind == Instruction::pop) {
    if (!frame->pushes.empty()) frame->pushes.pop_back();
  } else if ((insn.writes & bit(rsp)) && insn.kind == Instruction::other) {
    frame->pushes.clear();  // sub rsp, leave, mov rsp, rbp: no longer pushes one by one
  }
}

// Rule 4: straight on from one routine into the next, or past the end of
// the learner's code.
bool Checker::check_straight_on(std::uint64_t address, const Instruction& insn, std::uint64_t next) {
  if (!image_.is_learner(next)) {
    warn(address, 4, -1,
         routine_name(address) + " runs on past the end of its code (no ret or jmp after " + insn.text +
             "): end " + routine_name(address) + " with ret");
    return false;
  }
  if (routines_.contains(next)) {
    std::string from = routine_name(address), into = routine_name(next);
    warn(address, 4, -1,
         from + " runs on into " + into + " (" + where(next) + ") without a ret or jmp after " + insn.text +
             ": end " + from + " with ret");
  }
  return true;
}

bool Checker::after_step(const Registers& before, const Instruction& insn, const Registers& after) {
  note_effects(before.pc, insn);
  if ((insn.kind == Instruction::call || insn.kind == Instruction::jump) && !insn.target) {
    departure_ = {before.pc, after.pc, 0, insn.kind};
  }
  bool in_learner = image_.is_learner(after.pc);
  std::uint64_t next = before.pc + insn.size;
  switch (insn.kind) {
    case Instruction::call:
      if (in_learner) {
        enter_routine(after, where(before.pc));
        return true;
      } else {
        check_library_call(before, image_.callee_name(after.pc), image_.is_kit(after.pc));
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
      if (Entry* frame = top_routine(); frame && after.pc != frame->return_address) {
        departure_ = {before.pc, after.pc, frame->return_address, insn.kind};
      }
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
  if (after.pc == next && insn.kind != Instruction::call) return check_straight_on(before.pc, insn, next);
  return in_learner;
}

std::string Checker::string_at(std::uint64_t address) {
  std::string text;
  char c;
  while (text.size() < 512 && target_.read(address + text.size(), &c, 1) && c) text += c;
  return text;
}

namespace {

// The printf family: where each one's format is (its argument's register).
int format_register(const std::string& name) {
  if (name == "printf" || name == "vprintf") return rdi;
  if (name == "fprintf" || name == "sprintf" || name == "dprintf") return rsi;
  if (name == "snprintf") return rdx;
  return -1;
}

// How many of a format's conversions take a double (%f, %e, %g, %a).
int floating_conversions(const std::string& format) {
  int count = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%') continue;
    std::size_t end = format.find_first_not_of("0123456789.-+ #*'lhqjztL$", at + 1);
    if (end == std::string::npos) break;
    if (std::string("fFeEgGaA").find(format[end]) != std::string::npos) ++count;
    at = end;
  }
  return count;
}

// What writes to standard output through the C library's buffer, and what
// empties it.
bool buffers_output(const std::string& name, bool kit) {
  static const std::set<std::string> writers = {"printf", "puts",  "putchar", "vprintf",
                                                "fputs",  "fputc", "putc",    "fwrite"};
  return writers.contains(name) || (kit && (name.starts_with("print_") || name.starts_with("sub_dump_")));
}

}  // namespace

// Rule 5, at a call into the C library: the direction flag clear; in 64-bit
// code, RSP a multiple of 16 and, for the printf family, AL at least the
// number of vector registers the format's conversions read.
void Checker::check_library_call(const Registers& before, const std::string& callee, bool kit) {
  if (buffers_output(callee, kit)) unflushed_by_ = callee + " (called at " + where(before.pc) + ")";
  if (callee == "fflush") unflushed_by_.clear();
  if (kit) return;
  std::string routine = routine_name(before.pc);
  if (before.flags & 0x400) {
    warn(before.pc, 5, 0,
         routine + " calls " + callee +
             " with the direction flag set (std): the C library expects it clear; cld after the string "
             "instructions that needed it");
  }
  if (word_ != 8) return;
  if (before.gpr[rsp] % 16 != 0) {
    warn(
        before.pc, 5, 1,
        routine + " calls " + callee + " with RSP = " + hex(before.gpr[rsp]) +
            ", not a multiple of 16: the C library may crash (movaps) or work by chance; keep RSP a multiple "
            "of 16 at each call (sub rsp, 8 at the start of " +
            routine + " when it pushes nothing)");
  }
  int format = format_register(callee);
  if (format < 0) return;
  int needed = std::min(floating_conversions(string_at(before.gpr[format])), 8);
  unsigned al = before.gpr[rax] & 0xff;
  if (al < static_cast<unsigned>(needed)) {
    warn(before.pc, 5, 2,
         routine + " calls " + callee + " with AL = " + std::to_string(al) + ", but its format has " +
             std::to_string(needed) + " floating-point conversion" + (needed > 1 ? "s" : "") +
             " (XMM registers it must read): mov eax, " + std::to_string(needed) + " just before the call");
  }
}

// Rule 6: int 0x80 in a 64-bit program, which takes i386 numbers and cuts
// every pointer to 32 bits; and a read or write system call while the C
// library still holds output (printed later, after what the call writes, in
// a pipe).
void Checker::check_system_call(const Registers& before, const Instruction& insn) {
  std::string routine = routine_name(before.pc);
  bool i386_call = insn.kind == Instruction::interrupt80;
  if (i386_call && word_ == 8) {
    std::string cut;
    for (int gpr : {rbx, rcx, rdx}) {  // the arguments of read, write and open
      if (before.gpr[gpr] > 0xffffffffu) {
        cut += "; " + std::string(names64[gpr]) + " = " + hex(before.gpr[gpr]) + " reaches the kernel as " +
               hex(before.gpr[gpr] & 0xffffffffu);
      }
    }
    warn(before.pc, 6, 0,
         routine +
             " uses int 0x80 in a 64-bit program: that is the 32-bit system call, with i386 numbers and " +
             "pointers cut to 32 bits" + cut +
             "; use syscall (RAX = the number, RDI, RSI, RDX = the arguments)");
  }
  std::uint64_t number = before.gpr[rax] & 0xffffffffu;
  bool writes = i386_call ? number == 4 : number == 1, reads = i386_call ? number == 3 : number == 0;
  if ((writes || reads) && !unflushed_by_.empty()) {
    warn(before.pc, 6, 1,
         routine + " makes the " + (writes ? "write" : "read") +
             " system call while the C library still holds " + "output of " + unflushed_by_ +
             ": in a pipe (and in ./kit check) that output comes after; " +
             "call fflush with 0 before the system call, or print with one of the two only");
  }
}

}  // namespace trace
