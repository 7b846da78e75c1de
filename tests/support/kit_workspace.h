// A learner's directory outside the kit, for tests of the kit's commands on
// a learner's own sources: the sources written into it, the kit run there
// against a given build's libraries and runner (KIT_BUILD_DIR), so that the
// kit installs and configures nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"

namespace kit_test {

struct source_file {
  std::string path;  // relative to the learner's directory
  std::string text;
};

// What a run of the kit printed and how it ended.
struct kit_outcome {
  std::string output;  // standard output
  std::string errors;  // standard error
  int status = -1;

  // All of it in one text, so that a failed comparison shows everything.
  std::string shown() const;
};

std::string shown(std::string_view output, std::string_view errors, int status);

class kit_workspace {
 public:
  // A fresh directory for the learner, below a fresh temporary one.
  kit_workspace(std::string kit_path, std::string build_dir);
  ~kit_workspace();
  kit_workspace(const kit_workspace&) = delete;
  kit_workspace& operator=(const kit_workspace&) = delete;

  // The learner's directory.
  std::filesystem::path dir() const { return root_ / "work"; }

  void write(const source_file& s) const;

  // Runs the kit in the learner's directory with the given arguments, input
  // and environment assignments (NAME=VALUE), killing it when it has not
  // ended within the limit.
  kit_outcome kit(const std::vector<std::string>& args, std::string_view input = "",
                  const std::vector<std::string>& assignments = {},
                  std::chrono::milliseconds limit = default_limit) const;

  // Every file below the learner's directory, by its relative path.
  std::set<std::string> files() const;

 private:
  std::string kit_path_;
  std::string build_dir_;
  std::filesystem::path root_;
};

// What of a file could be read ("" when it cannot be opened): a file of a
// process in /proc may go with the process while it is read.
std::string read_file(const std::filesystem::path& path);

}  // namespace kit_test
