// Runs a program with its standard output sent to a given file, or closed,
// and captures what it writes on standard error.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "program_run.h"

namespace kit_test {

struct redirected_result {
  std::string errors;  // every byte written to standard error
  int status = -1;     // exit status, or 128 + signal number
  bool timed_out = false;
};

// Standard output closed: the program's first write to it fails.
inline constexpr const char* closed_stdout = nullptr;

// Runs argv[0] with argv, its standard output opened for writing on
// `stdout_path` (or closed), `input` then end of input on standard input.
redirected_result run_with_stdout(const std::vector<std::string>& argv, std::string_view input,
                                  const char* stdout_path, std::chrono::milliseconds limit = default_limit);

}  // namespace kit_test
