/*
 * Gives a test a temporary directory tree, runs a command inside it and collects the results. The
 * constructor makes the root and the destructor removes it with everything below. Sources go into
 * the work directory, while the captured standard output goes beside it, so that the listing of
 * files does not include it.
 */
#include "kit_workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "redirected_run.h"
#include "text.h"

namespace kit_test {

namespace fs = std::filesystem;

std::string kit_outcome::shown() const {
  return "[output]\n" + escaped(output) + "[errors]\n" + escaped(errors) + "[status " +
         std::to_string(status) + "]";
}

// Goes through kit_outcome, so an expected text has the same layout as an actual one.
std::string shown(std::string_view output, std::string_view errors, int status) {
  return kit_outcome{std::string(output), std::string(errors), status}.shown();
}

std::string read_file(const fs::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[65536];
  // Reads to the end rather than asking for the size first, since files in /proc report a size of
  // 0.
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(fd);
  return text;
}

kit_workspace::kit_workspace(std::string kit_path, std::string build_dir)
    : kit_path_(std::move(kit_path)), build_dir_(std::move(build_dir)) {
  std::string pattern = (fs::temp_directory_path() / "kit_workspace_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // mkdtemp has replaced the X's in place, so pattern now holds the real name.
  root_ = pattern;
  fs::create_directory(dir());
}

kit_workspace::~kit_workspace() { fs::remove_all(root_); }

void kit_workspace::write(const source_file& s) const {
  fs::create_directories((dir() / s.path).parent_path());
  std::ofstream(dir() / s.path, std::ios::binary) << s.text;
}

kit_outcome kit_workspace::kit(const std::vector<std::string>& args, std::string_view input,
                               const std::vector<std::string>& assignments,
                               std::chrono::milliseconds limit) const {
  std::vector<std::string> argv = {"/usr/bin/env", "-C", dir().string(), "KIT_BUILD_DIR=" + build_dir_};
  // These follow KIT_BUILD_DIR, so a test can override it: env lets the last assignment of a name
  // win.
  argv.insert(argv.end(), assignments.begin(), assignments.end());
  argv.push_back(kit_path_);
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path stdout_path = root_ / "stdout";
  // Creates the file, or empties it after an earlier run; run_with_stdout opens it without O_CREAT
  // or O_TRUNC.
  std::ofstream{stdout_path};
  const auto result = run_with_stdout(argv, input, stdout_path.c_str(), limit);
  EXPECT_FALSE(result.timed_out);
  return {read_file(stdout_path), result.errors, result.status};
}

std::set<std::string> kit_workspace::files() const {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    if (!entry.is_directory()) paths.insert(fs::relative(entry.path(), dir()).string());
  }
  return paths;
}

}  // namespace kit_test
