/*
 * Captures standard error through run_capturing while standard output goes to a file that must
 * already exist.
 */
#include "redirected_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kit_test {

redirected_result run_with_stdout(const std::vector<std::string>& argv, std::string_view input,
                                  const char* stdout_path, std::chrono::milliseconds limit) {
  auto result = run_capturing(
      argv, input, STDERR_FILENO,
      [stdout_path] {
        // With 0 in use as the input pipe, open then returns the lowest free descriptor, 1.
        close(STDOUT_FILENO);
        if (stdout_path != closed_stdout && open(stdout_path, O_WRONLY) != STDOUT_FILENO) {
          std::perror(stdout_path);
          _exit(127);
        }
      },
      limit);
  return {std::move(result.output), result.status, result.timed_out};
}

}  // namespace kit_test
