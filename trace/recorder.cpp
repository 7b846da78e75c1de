/*
 * Turns a stepped run into one JSON record that can be replayed step by step. step() takes the
 * registers and source line, and finds the memory writes by comparing fresh reads of the target
 * with the copies in data_ and stack_. keep() holds the first and the last keep_ steps and folds
 * those between into the gap_ members, from which the first step of the tail starts in full.
 * enter() and leave() must be called before the step() they belong to, which takes what they left
 * pending. end() has to come before write_json(), or the record's end is null.
 */
#include "recorder.h"

#include <signal.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace trace {
namespace {

// The stack a step compares: at most this much above the stack pointer.
constexpr std::uint64_t stack_limit = 1 << 20;
// Bytes that changed, as one write when fewer than this many between them
// did not.
constexpr std::size_t write_gap = 8;

// The general registers come in the order of Registers::gpr, then the pc and the flags:
// write_step() finds those two at index 16 and 17 here, and at 8 and 9 in names32.
const char* const names64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                               "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
const char* const names32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags"};

std::string hex_bytes(const char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // Made unsigned first: a negative char would index outside the digits.
    auto byte = static_cast<unsigned char>(bytes[i]);
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The length of the UTF-8 sequence at TEXT[AT], or 0 when it is not one.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead >= 0xf0 && lead < 0xf5   ? 4
                       : lead >= 0xe0                ? 3
                       : lead >= 0xc2 && lead < 0xe0 ? 2
                                                     : 0;
  // A sequence cut off by the end of the text is not one, and its bytes are then escaped singly.
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Continuation bytes have 10 as their top bits: in c3 a9, a9 & c0 is 80.
    if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) return 0;
  }
  return length;
}

// A JSON string. Every byte of a program's streams (BYTES) is one character
// (\u00XX above 0x7f), so that their offsets count bytes; a source's text
// keeps its UTF-8, and a byte that is not part of it is read as Latin-1.
// <, > and & are escaped so the record can sit in a page's <script> as it is.
std::string json_string(const std::string& text, bool bytes = false) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    auto byte = static_cast<unsigned char>(c);
    std::size_t length = byte >= 0x80 && !bytes ? utf8_length(text, at) : 0;
    if (length > 0) {
      out.append(text, at, length);
      // The loop's own increment steps over the last byte of the sequence.
      at += length - 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || c == '<' || c == '>' || c == '&' || byte >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Quoted, because a reader that keeps numbers as doubles is exact only up to 2^53, less than an
// address or a register can hold.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "\"%" PRIx64 "\"", value);
  return text;
}

// A file that cannot be opened gives an empty text, not an error.
std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The changes from OLD to NOW (both at ADDRESS) as writes.
void compare(std::uint64_t address, const std::string& old, const std::string& now,
             std::vector<std::pair<std::uint64_t, std::string>>& writes) {
  std::size_t size = std::min(old.size(), now.size());
  for (std::size_t i = 0; i < size;) {
    if (old[i] == now[i]) {
      ++i;
      continue;
    }
    // last is the latest byte that differs, and the run ends when the next difference is too far
    // from it. Changes at offsets 0 and 8 make one write of nine bytes, with seven equal ones
    // inside; changes at 0 and 9 make two writes.
    std::size_t end = i + 1, last = i;
    while (end < size && end - last <= write_gap) {
      if (old[end] != now[end]) last = end;
      ++end;
    }
    writes.emplace_back(address + i, now.substr(i, last + 1 - i));
    i = last + 1;
  }
}

}  // namespace

Recorder::Recorder(Target& target, const Image& image, Streams& streams, std::vector<std::string> sources,
                   std::size_t keep)
    : target_(target),
      image_(image),
      streams_(streams),
      sources_(std::move(sources)),
      keep_(std::max<std::size_t>(keep, 1)),
      word_(image.bits64() ? 8 : 4) {
  // The writable labels, in ranges read at once when they lie near each other.
  for (const DataLabel& label : image_.data_labels()) {
    if (!label.writable || label.size == 0) continue;
    // The subtraction is unsigned, so a label that starts before the end of the last range wraps
    // to a huge distance and gets a range of its own. Labels of 4 bytes at 0x1000 and 8 bytes at
    // 0x1010 share one range of 0x18 bytes, the space between them included.
    if (!data_.empty() && label.address >= data_.back().first &&
        label.address - (data_.back().first + data_.back().second.size()) < 4096 &&
        label.address + label.size - data_.back().first < stack_limit) {
      data_.back().second.resize(label.address + label.size - data_.back().first);
    } else {
      data_.emplace_back(label.address, std::string(label.size, '\0'));
    }
  }
}

// Gives the index in sources_ that the record uses for a file, or -1 when no source matches. The
// answer is cached, -1 too, so the file system is asked once for each name.
int Recorder::file_index(const std::string& file) {
  auto found = files_.find(file);
  if (found != files_.end()) return found->second;
  int index = -1;
  std::error_code error;
  for (std::size_t i = 0; i < sources_.size() && index < 0; ++i) {
    // The same file may be spelled differently in the line table. The error argument keeps a path
    // that does not exist from throwing; it just does not match.
    if (std::filesystem::equivalent(sources_[i], file, error)) index = static_cast<int>(i);
  }
  for (std::size_t i = 0; i < sources_.size() && index < 0; ++i) {
    // Failing that, the bare file name decides, and the first source with that name wins.
    if (std::filesystem::path(sources_[i]).filename() == std::filesystem::path(file).filename())
      index = static_cast<int>(i);
  }
  files_.emplace(file, index);
  return index;
}

// Adds to STEP the bytes that changed since the step before, and brings data_ and stack_ up to
// date. It relies on count_ still being 0 during the first step.
void Recorder::read_memory(const Registers& registers, Step& step) {
  if (count_ == 0) {
    // The first step has every label's bytes, the read-only ones too.
    for (const DataLabel& label : image_.data_labels()) {
      std::string bytes(label.size, '\0');
      if (label.size < stack_limit && target_.read(label.address, bytes.data(), bytes.size()))
        step.writes.emplace_back(label.address, bytes);
    }
  }
  for (auto& [address, bytes] : data_) {
    std::string now(bytes.size(), '\0');
    // A failed read keeps the old copy, so the next good read still shows what changed.
    if (!target_.read(address, now.data(), now.size())) continue;
    // The first step already has these bytes from the labels above, so it only fills the copy.
    if (count_ > 0) compare(address, bytes, now, step.writes);
    bytes = std::move(now);
  }
  std::uint64_t sp = registers.gpr[rsp];
  if (count_ == 0) {
    // main's return address, and a 32-bit main's arguments above it.
    stack_top_ = sp + word_ * (word_ == 4 ? 4 : 1);
    // An empty copy: stack_ holds the bytes from stack_low_ up to stack_top_, and with the two
    // equal, the first read counts as all new.
    stack_low_ = stack_top_;
  }
  // Nothing is compared once the stack pointer reaches the top, as after main returns, or when it
  // is more than stack_limit below it.
  if (sp >= stack_top_ || stack_top_ - sp > stack_limit) return;
  std::string now(stack_top_ - sp, '\0');
  if (!target_.read(sp, now.data(), now.size())) return;
  if (sp < stack_low_) {
    // Newly below the lowest stack pointer yet: all of it is new here.
    step.writes.emplace_back(sp, now.substr(0, stack_low_ - sp));
    // The copy grows downwards by the same bytes, so the comparison below finds them equal and
    // does not write them twice. With the lowest at 0x7000 and sp at 0x6ff8, eight bytes are new.
    stack_.insert(0, now, 0, stack_low_ - sp);
    stack_low_ = sp;
  }
  // Bytes below the stack pointer are not read. When the stack grows over them again, this finds
  // what changed in the meantime.
  compare(sp, stack_.substr(sp - stack_low_), now, step.writes);
  stack_.replace(sp - stack_low_, now.size(), now);
}

// Records the state before INSN runs. The effects of an instruction, its writes and the slot it
// pushed, therefore appear in the step after it.
void Recorder::step(const Registers& registers, const Instruction& insn) {
  Step step;
  step.number = count_;
  step.pc = registers.pc;
  if (image_.is_learner(registers.pc)) {
    Place place = image_.place(registers.pc);
    step.file = file_index(place.file);
    step.line = place.line;
  }
  step.kind = insn.kind;
  step.text = insn.text;
  step.registers = registers;
  step.streams = streams_.offsets();
  step.full = count_ == 0;
  read_memory(registers, step);
  std::uint64_t sp = registers.gpr[rsp];
  // These offsets hold only at main's first instruction, where sp still points at the return
  // address.
  if (count_ == 0 && word_ == 4 && pending_entered_ == std::vector<std::string>{"main"}) {
    step.slots.emplace_back(sp + 4, "argc");
    step.slots.emplace_back(sp + 8, "argv");
    step.slots.emplace_back(sp + 12, "envp");
  }
  // The previous instruction was a push, so sp now points at what it pushed, and the slot takes
  // that instruction's text and line.
  if (last_kind_ == Instruction::push) {
    step.slots.emplace_back(sp, last_text_ + " (line " + std::to_string(last_line_) + ")");
  }
  for (std::size_t i = 0; i < pending_entered_.size(); ++i) {
    // callers_ runs parallel to pending_entered_. An empty name stands for a return, which names
    // no slot.
    if (!pending_entered_[i].empty()) step.slots.emplace_back(sp, "return address, into " + callers_[i]);
  }
  step.entered = std::move(pending_entered_);
  // A moved-from vector has no promised content, so it is emptied before the next enter().
  pending_entered_.clear();
  callers_.clear();
  last_kind_ = insn.kind;
  last_text_ = insn.text;
  last_line_ = step.line;
  ++count_;
  keep(std::move(step));
}

void Recorder::enter(const std::string& routine, const std::string& caller) {
  pending_entered_.push_back(routine);
  callers_.push_back(caller);
}

// An empty pair marks the return and keeps the two vectors the same length.
void Recorder::leave() {
  pending_entered_.emplace_back();
  callers_.emplace_back();
}

// A step goes to the first ones kept, or to the last ones; one that falls
// out of those goes into the state the first of the rest starts from.
void Recorder::keep(Step step) {
  if (head_.size() < keep_) {
    head_.push_back(std::move(step));
    return;
  }
  tail_.push_back(std::move(step));
  // With keep_ at 2 and six steps, 0 and 1 stay in head_. Step 4 pushes out 2, step 5 pushes out
  // 3, and the tail ends as 4 and 5 with left_out_ at 2.
  if (tail_.size() <= keep_) return;
  Step& gone = tail_.front();
  // Done once, when the first step falls out; a run short enough to be kept whole never builds
  // this state.
  if (left_out_ == 0) {
    // The state at the end of the first steps kept.
    for (const Step& kept : head_) {
      for (const auto& [address, bytes] : kept.writes) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
          gap_memory_[address + i] = static_cast<unsigned char>(bytes[i]);
      }
      std::uint64_t sp = kept.registers.gpr[rsp];
      // Slots below the stack pointer are dead and lose their names before this step's own are
      // added.
      gap_slots_.erase(gap_slots_.begin(), gap_slots_.lower_bound(sp));
      for (const auto& slot : kept.slots) gap_slots_[slot.first] = slot.second;
      for (const std::string& routine : kept.entered) {
        if (routine.empty()) {
          // A return with no known routine running is ignored.
          if (!gap_frames_.empty()) gap_frames_.pop_back();
        } else {
          gap_frames_.emplace_back(routine, sp);
        }
      }
    }
  }
  // The step that falls out is applied on top in the same way, so the gap state is that of the
  // last step left out.
  for (const auto& [address, bytes] : gone.writes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
      gap_memory_[address + i] = static_cast<unsigned char>(bytes[i]);
  }
  std::uint64_t sp = gone.registers.gpr[rsp];
  gap_slots_.erase(gap_slots_.begin(), gap_slots_.lower_bound(sp));
  for (const auto& slot : gone.slots) gap_slots_[slot.first] = slot.second;
  for (const std::string& routine : gone.entered) {
    if (routine.empty()) {
      if (!gap_frames_.empty()) gap_frames_.pop_back();
    } else {
      gap_frames_.emplace_back(routine, sp);
    }
  }
  tail_.pop_front();
  ++left_out_;
  // The first step after those left out starts from that state: every
  // byte known so far, each stack slot named and each routine running.
  Step& first = tail_.front();
  first.full = true;
}

// Ties the finding to the latest recorded step, or to step 0 when there is none yet. The line
// comes from ADDRESS, which need not be that step's pc.
void Recorder::finding(const char* rule, const std::string& text, std::uint64_t address) {
  Place place = image_.place(address);
  findings_.push_back({count_ ? count_ - 1 : 0, rule, text, file_index(place.file), place.line});
}

void Recorder::end(bool killed, int code, bool stopped) {
  Streams::Offsets offsets = streams_.offsets();
  char text[200];
  if (killed) {
    // The name comes without its SIG, and is null for a number that has none.
    const char* name = sigabbrev_np(code);
    std::snprintf(text, sizeof text,
                  "{\"killed\": true, \"signal\": %d, \"name\": \"SIG%s\", \"stopped\": %s", code,
                  name ? name : "?", stopped ? "true" : "false");
  } else {
    std::snprintf(text, sizeof text, "{\"killed\": false, \"status\": %d, \"stopped\": false", code);
  }
  // Adds how far each stream had got at the end, and closes the object left open above.
  end_ = std::string(text) + ", \"io\": [" + std::to_string(offsets.input) + ", " +
         std::to_string(offsets.output) + ", " + std::to_string(offsets.errors) + "]}";
}

// Writes STEP as its differences from BEFORE, the step written just ahead of it; BEFORE is null
// for the first one. A full step has every register.
void Recorder::write_step(std::FILE* out, const Step& step, const Step* before) const {
  const bool bits64 = word_ == 8;
  const char* const* names = bits64 ? names64 : names32;
  const unsigned count = bits64 ? 16 : 8;
  // A 32-bit program's registers are compared and written by their low half only.
  const std::uint64_t mask = bits64 ? ~std::uint64_t{0} : 0xffffffffu;
  std::string text = "{\"n\": " + std::to_string(step.number) + ", \"pc\": " + hex(step.pc) +
                     ", \"file\": " + std::to_string(step.file) + ", \"line\": " + std::to_string(step.line) +
                     ", \"insn\": " + json_string(step.text);
  if (step.kind == Instruction::call) text += ", \"kind\": \"call\"";
  if (step.kind == Instruction::ret) text += ", \"kind\": \"ret\"";
  const bool full = step.full || !before;
  if (full) text += ", \"full\": true";
  std::string registers;
  auto add = [&](const char* name, std::uint64_t now, std::uint64_t was) {
    if (!full && (now & mask) == (was & mask)) return;
    char value[40];
    // Padded to the register's full width: 255 in eax is written as 000000ff.
    std::snprintf(value, sizeof value, "\"%s\": \"%0*" PRIx64 "\"", name, bits64 ? 16 : 8, now & mask);
    registers += (registers.empty() ? "" : ", ") + std::string(value);
  };
  for (unsigned i = 0; i < count; ++i)
    add(names[i], step.registers.gpr[i], before ? before->registers.gpr[i] : 0);
  add(names[count], step.registers.pc, before ? before->registers.pc : 0);
  add(names[count + 1], step.registers.flags, before ? before->registers.flags : 0);
  if (!registers.empty()) text += ", \"regs\": {" + registers + "}";
  std::vector<std::pair<std::uint64_t, std::string>> writes;
  std::map<std::uint64_t, std::string> slots;
  std::vector<std::pair<std::string, std::uint64_t>> frames;
  // The step is known by its address, so the caller must pass the element of tail_ itself; a copy
  // would lose the gap state.
  if (full && left_out_ > 0 && &step == &tail_.front()) {
    std::uint64_t start = 0, next = 0;
    std::string run;
    for (const auto& [address, byte] : gap_memory_) {
      // The map is sorted, so neighbouring bytes join into one write: 0x1000, 0x1001 and 0x1008
      // give a write of two bytes and one of one.
      if (run.empty() || address != next) {
        if (!run.empty()) writes.emplace_back(start, run);
        start = address;
        run.clear();
      }
      run += static_cast<char>(byte);
      next = address + 1;
    }
    if (!run.empty()) writes.emplace_back(start, run);
    slots = gap_slots_;
    frames = gap_frames_;
  }
  // The step's own writes follow those of the gap, as they are newer and must win where both touch
  // a byte.
  writes.insert(writes.end(), step.writes.begin(), step.writes.end());
  if (!frames.empty()) {
    text += ", \"frames\": [";
    for (std::size_t i = 0; i < frames.size(); ++i)
      text += (i ? ", [" : "[") + json_string(frames[i].first) + ", " + hex(frames[i].second) + "]";
    text += "]";
  }
  if (!writes.empty()) {
    text += ", \"mem\": [";
    for (std::size_t i = 0; i < writes.size(); ++i) {
      text += (i ? ", [" : "[") + hex(writes[i].first) + ", \"" +
              hex_bytes(writes[i].second.data(), writes[i].second.size()) + "\"]";
    }
    text += "]";
  }
  // Here too the step's own name replaces the one the gap had for the same address.
  for (const auto& slot : step.slots) slots[slot.first] = slot.second;
  if (!slots.empty()) {
    text += ", \"slots\": [";
    bool first = true;
    for (const auto& [address, name] : slots) {
      text += (first ? "[" : ", [") + hex(address) + ", " + json_string(name) + "]";
      first = false;
    }
    text += "]";
  }
  if (!step.entered.empty()) {
    text += ", \"entered\": [";
    for (std::size_t i = 0; i < step.entered.size(); ++i)
      text += (i ? ", " : "") + json_string(step.entered[i]);
    text += "]";
  }
  // BEFORE is read only when the step is not full, and so is not null.
  if (full || !(step.streams == before->streams)) {
    text += ", \"io\": [" + std::to_string(step.streams.input) + ", " + std::to_string(step.streams.output) +
            ", " + std::to_string(step.streams.errors) + "]";
  }
  std::fprintf(out, "%s}", text.c_str());
}

void Recorder::write_json(std::FILE* out) const {
  std::fprintf(out, "{\"format\": \"kit-trace\", \"version\": 1, \"bits\": %u,\n\"sources\": [", word_ * 8);
  // In the order of sources_, as the file numbers of the steps and findings index this list.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    std::fprintf(out, "%s{\"file\": %s, \"text\": %s}", i ? ",\n  " : "\n  ",
                 json_string(std::filesystem::path(sources_[i]).filename()).c_str(),
                 json_string(read_text(sources_[i])).c_str());
  }
  std::fprintf(out, "],\n\"data\": [");
  bool first = true;
  for (const DataLabel& label : image_.data_labels()) {
    std::fprintf(out,
                 "%s{\"name\": %s, \"section\": %s, \"address\": %s, \"size\": %" PRIu64 ", \"unit\": %u}",
                 first ? "\n  " : ",\n  ", json_string(label.name).c_str(),
                 json_string(label.section).c_str(), hex(label.address).c_str(), label.size, label.unit);
    first = false;
  }
  std::fprintf(
      out, "],\n\"steps_total\": %" PRIu64 ", \"left_out\": %" PRIu64 ", \"kept_first\": %zu,\n\"steps\": [",
      count_, left_out_, head_.size());
  // Carries on from head_ into tail_, so a tail that follows directly is written as differences.
  // When steps were left out, its first one is full and does not depend on the step before.
  const Step* before = nullptr;
  first = true;
  auto write = [&](const Step& step) {
    std::fputs(first ? "\n  " : ",\n  ", out);
    write_step(out, step, before);
    before = &step;
    first = false;
  };
  for (const Step& step : head_) write(step);
  for (const Step& step : tail_) write(step);
  std::fprintf(out, "],\n\"findings\": [");
  for (std::size_t i = 0; i < findings_.size(); ++i) {
    const Finding& f = findings_[i];
    // The step number counts the whole run, so it may be that of a step left out.
    std::fprintf(out, "%s{\"step\": %" PRIu64 ", \"rule\": %s, \"file\": %d, \"line\": %d, \"text\": %s}",
                 i ? ",\n  " : "\n  ", f.step, json_string(f.rule).c_str(), f.file, f.line,
                 json_string(f.text).c_str());
  }
  // The streams are written byte for byte, so that the io offsets of the steps index these
  // strings.
  std::fprintf(out, "],\n\"input\": %s,\n\"output\": %s,\n\"errors\": %s,\n\"end\": %s}\n",
               json_string(streams_.input, true).c_str(), json_string(streams_.output, true).c_str(),
               json_string(streams_.errors, true).c_str(), end_.empty() ? "null" : end_.c_str());
}

}  // namespace trace
