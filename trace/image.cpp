/*
 * Builds the tracer's map of the program from its ELF file and its line table, then answers what
 * lies at an address. The section headers and symbols are read directly from the file's bytes,
 * while objdump, run as a child process, supplies the PLT's names and the decoded line table.
 * Loading collects addresses as the file has them; relocate shifts them to where the program was
 * loaded, and the lookups at the end work on the result. They therefore expect running addresses
 * once relocate has been called.
 */
#include "image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace trace {
namespace {

// The standard output of a command (objdump's), or empty when it fails.
std::string output_of(const std::vector<std::string>& command) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_ends[1], 1);
    int nothing = open("/dev/null", O_WRONLY);
    dup2(nothing, 2);  // objdump's complaints about the libraries' DWARF
    // Descriptor 1 is now a copy of the write end, so both originals can go.
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; _exit keeps the child from flushing output that the parent
    // had buffered. The status 127 makes the parent return an empty string.
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or read would never report the end of the
  // output.
  close(pipe_ends[1]);
  std::string text;
  char buffer[65536];
  ssize_t got;
  // The pipe is drained before waitpid: a child with more output than the pipe holds would block
  // in its write and never end.
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// Resolves links and relative parts, and accepts a path that does not exist. On an error the path
// stays as given. read_lines passes both the sources and objdump's names through here, so that
// different spellings of one file compare equal.
std::string normal_path(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, error);
  return error ? path : full.string();
}

// The ELF structures of one class.
template <bool wide>
struct Elf;
template <>
struct Elf<true> {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
  // The type is the low four bits of INFO: 0x12 is a global symbol (1) of type STT_FUNC (2).
  static unsigned char type(unsigned char info) { return ELF64_ST_TYPE(info); }
};
template <>
struct Elf<false> {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
  static unsigned char type(unsigned char info) { return ELF32_ST_TYPE(info); }
};

// Collects the entry point, the executable sections and the named code or untyped symbols. On
// false the outputs may be partly filled, and read_elf gives up.
template <bool wide>
bool read_symbols(const std::string& bytes, std::uint64_t& entry, std::vector<Range>& code,
                  std::map<std::uint64_t, std::string>& symbols) {
  using E = Elf<wide>;
  typename E::Ehdr header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  entry = header.e_entry;
  // The whole table of section headers has to lie within the file before it is copied.
  if (header.e_shoff + std::uint64_t{header.e_shnum} * sizeof(typename E::Shdr) > bytes.size()) return false;
  std::vector<typename E::Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(typename E::Shdr));
  for (const auto& section : sections) {
    if ((section.sh_flags & SHF_EXECINSTR) && section.sh_size > 0) {
      code.push_back({section.sh_addr, section.sh_addr + section.sh_size});
    }
    // A symbol table's sh_link is the index of the section that holds its names.
    if (section.sh_type != SHT_SYMTAB || section.sh_link >= sections.size()) continue;
    const auto& names = sections[section.sh_link];
    if (section.sh_offset + section.sh_size > bytes.size() ||
        names.sh_offset + names.sh_size > bytes.size()) {
      return false;
    }
    for (std::uint64_t at = section.sh_offset;
         at + sizeof(typename E::Sym) <= section.sh_offset + section.sh_size; at += sizeof(typename E::Sym)) {
      typename E::Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      unsigned char type = E::type(symbol.st_info);
      // Untyped symbols are kept because nasm gives a plain label no type; undefined ones are
      // imports without an address here.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= names.sh_size || symbol.st_value == 0 ||
          (type != STT_NOTYPE && type != STT_FUNC)) {
        continue;
      }
      const char* name = bytes.data() + names.sh_offset + symbol.st_name;
      // emplace keeps the first name found for an address; later aliases are dropped.
      if (*name) symbols.emplace(symbol.st_value, name);
    }
  }
  return true;
}

// The learner's data labels: the local symbols that follow a source's file
// symbol (nasm's), in an allocated section that holds no code.
template <bool wide>
void read_data_labels(const std::string& bytes, const std::vector<std::string>& sources,
                      std::vector<DataLabel>& labels) {
  using E = Elf<wide>;
  // The header and section table are copied without the checks of read_symbols, so this may run
  // only after that has returned true for the same bytes.
  typename E::Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<typename E::Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(typename E::Shdr));
  if (header.e_shstrndx >= sections.size()) return;
  const auto& section_names = sections[header.e_shstrndx];
  // Gives an empty string for an offset outside the table, and strnlen stops at the table's end
  // when no zero byte comes first.
  auto text_at = [&](const typename E::Shdr& table, std::uint64_t offset) -> std::string {
    if (offset >= table.sh_size || table.sh_offset + table.sh_size > bytes.size()) return {};
    return std::string(bytes.data() + table.sh_offset + offset,
                       strnlen(bytes.data() + table.sh_offset + offset, table.sh_size - offset));
  };
  std::vector<std::string> wanted;
  for (const std::string& source : sources) wanted.push_back(std::filesystem::path(source).filename());
  for (const auto& table : sections) {
    if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size()) continue;
    if (table.sh_offset + table.sh_size > bytes.size()) return;
    // Holds from one file symbol to the next, so the order of the symbol table decides whose
    // symbols these are.
    bool learner = false;
    std::set<std::pair<std::uint64_t, std::uint64_t>> starts;  // every symbol's section and address
    for (std::uint64_t at = table.sh_offset; at + sizeof(typename E::Sym) <= table.sh_offset + table.sh_size;
         at += sizeof(typename E::Sym)) {
      typename E::Sym symbol;
      std::memcpy(&symbol, bytes.data() + at, sizeof symbol);
      std::string name = text_at(sections[table.sh_link], symbol.st_name);
      if (E::type(symbol.st_info) == STT_FILE) {
        learner =
            std::find(wanted.begin(), wanted.end(), std::filesystem::path(name).filename()) != wanted.end();
        continue;
      }
      // Done before the filter below, so that a dotted name such as table.end, or another file's
      // symbol, still ends the label before it without becoming a label itself.
      if (symbol.st_shndx < sections.size() && !name.empty())
        starts.emplace(symbol.st_shndx, symbol.st_value);
      if (!learner || symbol.st_shndx >= sections.size() || name.empty() ||
          name.find('.') != std::string::npos)
        continue;
      const auto& section = sections[symbol.st_shndx];
      if (!(section.sh_flags & SHF_ALLOC) || (section.sh_flags & SHF_EXECINSTR)) continue;
      DataLabel label;
      label.name = name;
      label.section = text_at(section_names, section.sh_name);
      label.address = symbol.st_value;
      // At first the label reaches to the end of its section: in a section at 0x4000 of 0x20
      // bytes, a label at 0x4008 gets 0x18. The loop after the symbols shortens that.
      label.size = section.sh_addr + section.sh_size - symbol.st_value;
      label.index = symbol.st_shndx;
      // A symbol size of 2, 4 or 8 becomes the unit; any other, such as 0 or 40, gives 1.
      label.unit = symbol.st_size == 2 || symbol.st_size == 4 || symbol.st_size == 8
                       ? static_cast<unsigned>(symbol.st_size)
                       : 1u;
      label.writable = section.sh_flags & SHF_WRITE;
      labels.push_back(label);
    }
    // Each label's bytes end at the next symbol of its section, whoever's.
    for (DataLabel& label : labels) {
      // Looks for a strictly greater address, so two labels at one address do not cut each other
      // to 0 bytes. With a label at 0x4008 and the next symbol at 0x4010, the size becomes 8. The
      // section is compared because the next pair may belong to a later section.
      auto next = starts.upper_bound({label.index, label.address});
      if (next != starts.end() && next->first == label.index)
        label.size = std::min(label.size, next->second - label.address);
    }
  }
  std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
}

}  // namespace

// The order is needed: read_lines picks the learner's labels out of the symbols that read_elf has
// gathered.
bool Image::load(const std::string& program, const std::vector<std::string>& sources) {
  return read_elf(program, sources) && read_lines(program, sources);
}

bool Image::read_elf(const std::string& program, const std::vector<std::string>& sources) {
  std::ifstream file(program, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened gives no bytes and ends here too. The length check also covers
  // the class byte read next.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    std::fprintf(stderr, "kit trace: %s: not a program\n", program.c_str());
    return false;
  }
  bits64_ = bytes[EI_CLASS] == ELFCLASS64;
  bool read = bits64_ ? read_symbols<true>(bytes, entry_, own_code_, symbols_)
                      : read_symbols<false>(bytes, entry_, own_code_, symbols_);
  if (!read) {
    std::fprintf(stderr, "kit trace: %s: cannot read its sections\n", program.c_str());
    return false;
  }
  if (bits64_) {
    read_data_labels<true>(bytes, sources, data_);
  } else {
    read_data_labels<false>(bytes, sources, data_);
  }
  // The PLT's entries, by the names objdump gives them (printf@plt).
  std::istringstream plt(
      output_of({"objdump", "-d", "--no-show-raw-insn", "-j", ".plt", "-j", ".plt.sec", "--", program}));
  // Only the heading of an entry has both marks: "0000000000001030 <printf@plt>:" gives the name
  // printf and the address 0x1030. The instructions under it lack the ">:" and are skipped. If
  // objdump fails there are no lines, and loading goes on without these names.
  for (std::string line; std::getline(plt, line);) {
    std::size_t open = line.find(" <"), close = line.rfind(">:");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = line.substr(open + 2, close - open - 2);
    if (name.ends_with("@plt")) name.resize(name.size() - 4);
    std::uint64_t address = std::stoull(line.substr(0, open), nullptr, 16);
    // Assignment lets the PLT's name replace a symbol already at this address.
    symbols_[address] = name;
    plt_.insert(address);
  }
  return true;
}

// Reads the line table as objdump decodes it: a "CU: NAME:" line starts
// each compilation unit, then a row per line ("FILE LINE ADDRESS ...") and
// a row "FILE - ADDRESS" at the end of each sequence of addresses.
bool Image::read_lines(const std::string& program, const std::vector<std::string>& sources) {
  std::vector<std::string> wanted;
  for (const std::string& source : sources) wanted.push_back(normal_path(source));
  std::istringstream text(output_of({"objdump", "--dwarf=decodedline", "--wide", "--", program}));
  // An index into files_, or -1 while the rows belong to a unit that is not the learner's.
  int file = -1;
  std::uint64_t sequence_begin = 0;
  bool in_sequence = false;
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with("CU: ")) {
      std::string name = line.substr(4);
      if (name.ends_with(":")) name.pop_back();
      file = -1;
      if (std::find(wanted.begin(), wanted.end(), normal_path(name)) != wanted.end()) {
        files_.push_back(name);
        file = static_cast<int>(files_.size()) - 1;
      }
      in_sequence = false;
      continue;
    }
    if (file < 0) continue;
    // From the right: the file's name (the unit's, or a file it included)
    // may hold blanks; the address is the last word that starts with 0x,
    // after the line's number.
    std::istringstream row(line);
    std::vector<std::string> words;
    for (std::string word; row >> word;) words.push_back(word);
    std::size_t found = words.size();
    // Searches down to index 1, since the number has to stand before the address. In "a.asm 7
    // 0x401000 x" it stops at 2, and words[1] is the 7.
    while (found-- > 1 && !words[found].starts_with("0x")) {
    }
    // With no address found the index ends at 0; for an empty line it has wrapped round to the
    // largest value, which the second test catches.
    if (found == 0 || found >= words.size()) continue;
    const std::string& number = words[found - 1];
    std::uint64_t at = std::stoull(words[found], nullptr, 16);
    if (number == "-") {
      // The address of an end row is the first one after the sequence, so the range excludes it.
      if (in_sequence) learner_.push_back({sequence_begin, at});
      in_sequence = false;
      continue;
    }
    // Keeps words that are no line number away from std::stoi, which throws on them.
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!in_sequence) sequence_begin = at;
    in_sequence = true;
    rows_.push_back({at, std::stoi(number), file});
  }
  if (learner_.empty()) {
    std::fprintf(stderr, "kit trace: %s has no line table of its sources (assembled without -g -F dwarf?)\n",
                 program.c_str());
    return false;
  }
  // Stable, so rows with the same address keep objdump's order and place picks the last of them.
  std::stable_sort(rows_.begin(), rows_.end(),
                   [](const Row& a, const Row& b) { return a.address < b.address; });
  // Needs learner_ complete, as is_learner searches it. Leaving out dotted names such as main.loop
  // makes routine_of answer main for an address after that label.
  for (const auto& [address, name] : symbols_) {
    if (is_learner(address) && name.find('.') == std::string::npos) labels_.emplace(address, name);
  }
  return true;
}

// Adds the distance between the file's addresses and the loaded ones: with a bias of
// 0x555555554000, 0x1139 becomes 0x555555555139. A second call would add its bias on top. Adding
// the same amount everywhere keeps rows_ and data_ sorted.
void Image::relocate(std::uint64_t bias) {
  if (bias == 0) return;
  entry_ += bias;
  for (auto* ranges : {&learner_, &own_code_}) {
    for (Range& range : *ranges) range = {range.begin + bias, range.end + bias};
  }
  for (Row& row : rows_) row.address += bias;
  for (DataLabel& label : data_) label.address += bias;
  // The keys of a set or map cannot be changed in place, so these containers are built anew.
  std::set<std::uint64_t> plt;
  for (std::uint64_t address : plt_) plt.insert(address + bias);
  plt_ = std::move(plt);
  for (auto* names : {&labels_, &symbols_}) {
    std::map<std::uint64_t, std::string> moved;
    for (auto& [address, name] : *names) moved.emplace(address + bias, std::move(name));
    *names = std::move(moved);
  }
}

bool Image::is_learner(std::uint64_t address) const {
  return std::any_of(learner_.begin(), learner_.end(), [&](const Range& r) { return r.contains(address); });
}

// The PLT is left out by name because its stubs lie in the program's executable sections too.
bool Image::is_kit(std::uint64_t address) const {
  return !is_learner(address) && !plt_.contains(address) &&
         std::any_of(own_code_.begin(), own_code_.end(), [&](const Range& r) { return r.contains(address); });
}

Place Image::place(std::uint64_t address) const {
  auto found = std::upper_bound(rows_.begin(), rows_.end(), address,
                                [](std::uint64_t a, const Row& row) { return a < row.address; });
  if (found == rows_.begin()) return {"?", 0};
  --found;
  return {files_[static_cast<std::size_t>(found->file)], found->line};
}

// upper_bound passes over an equal key, so an address exactly on a label gets that label, and one
// before the first label gets "?".
std::string Image::routine_of(std::uint64_t address) const {
  auto found = labels_.upper_bound(address);
  return found == labels_.begin() ? std::string("?") : std::prev(found)->second;
}

// Only an exact entry address matches, not one inside a routine. A call to a PLT entry gets the
// library function's name without @plt.
std::string Image::callee_name(std::uint64_t address) const {
  auto found = symbols_.find(address);
  return found == symbols_.end() ? std::string("a function of the C library") : found->second;
}

}  // namespace trace
