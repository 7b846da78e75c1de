// What the tracer knows of the program before it runs: which code is the
// learner's (the compilation units of their sources, from the DWARF line
// table), the line of each of its instructions, and the names of routines,
// kit routines and the C library's entries (the PLT).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace trace {

struct Place {
  std::string file;
  int line = 0;
};

// A label of the learner's data (.data, .bss, .rodata): its bytes run to the
// next label of its section or the section's end; unit is the size of the
// item the label names (dd: 4), as nasm records it.
struct DataLabel {
  std::string name, section;
  std::uint64_t address = 0, size = 0;
  unsigned unit = 1;
  bool writable = false;
  std::uint64_t index = 0;  // of its section
};

struct Range {
  std::uint64_t begin, end;
  bool contains(std::uint64_t address) const { return address >= begin && address < end; }
};

class Image {
 public:
  // Reads PROGRAM; SOURCES are the learner's. False, with a message on
  // standard error, when the program or its line table cannot be read.
  bool load(const std::string& program, const std::vector<std::string>& sources);
  // Moves every address by BIAS (where a PIE was loaded).
  void relocate(std::uint64_t bias);

  bool bits64() const { return bits64_; }
  std::uint64_t entry() const { return entry_; }
  const std::vector<Range>& learner_code() const { return learner_; }
  bool is_learner(std::uint64_t address) const;
  // Code of the program's own file outside the learner's: the kit's
  // libraries, which keep every register.
  bool is_kit(std::uint64_t address) const;
  // The source line of a learner instruction.
  Place place(std::uint64_t address) const;
  // The learner's labels that are not local (.name): routines, and the
  // places a library may call back.
  const std::map<std::uint64_t, std::string>& labels() const { return labels_; }
  // The label at or before ADDRESS (the routine an instruction is in).
  std::string routine_of(std::uint64_t address) const;
  // The name of what a call outside the learner's code reaches.
  std::string callee_name(std::uint64_t address) const;
  const std::vector<DataLabel>& data_labels() const { return data_; }

 private:
  bool read_elf(const std::string& program, const std::vector<std::string>& sources);
  bool read_lines(const std::string& program, const std::vector<std::string>& sources);

  struct Row {
    std::uint64_t address;
    int line;
    int file;  // index in files_
  };

  bool bits64_ = true;
  std::uint64_t entry_ = 0;
  std::vector<Range> learner_;
  std::vector<Range> own_code_;  // the executable sections of the program's file
  std::vector<Row> rows_;        // sorted by address
  std::vector<std::string> files_;
  std::map<std::uint64_t, std::string> labels_;   // the learner's
  std::map<std::uint64_t, std::string> symbols_;  // every function-like symbol, the PLT's entries too
  std::set<std::uint64_t> plt_;                   // the PLT's entries
  std::vector<DataLabel> data_;
};

}  // namespace trace
