#include "redirected_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "child_process.h"

namespace kit_test {

redirected_result run_with_stdout(const std::vector<std::string>& argv, std::string_view input,
                                  const char* stdout_path, std::chrono::milliseconds limit) {
  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (write(to_child[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("the input does not fit in a pipe");
  }
  close(to_child[1]);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDERR_FILENO);
    close(STDOUT_FILENO);
    if (stdout_path != closed_stdout && open(stdout_path, O_WRONLY) != STDOUT_FILENO) {
      std::perror(stdout_path);
      _exit(127);
    }
    exec_child(argv);
  }
  close(to_child[0]);
  close(from_child[1]);

  redirected_result result;
  deadline until(limit);
  char buffer[4096];
  while (!until.passed()) {
    pollfd errors{from_child[0], POLLIN, 0};
    if (poll(&errors, 1, until.remaining_ms()) <= 0) continue;
    ssize_t n = read(from_child[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.errors.append(buffer, static_cast<size_t>(n));
  }
  close(from_child[0]);
  result.status = wait_for_exit(pid, until, result.timed_out);
  return result;
}

}  // namespace kit_test
