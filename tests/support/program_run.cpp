/*
 * Runs a child between two pipes, feeding its input and collecting one of its output descriptors
 * in a single poll loop. The loop ends when the child's side of the output closes or the deadline
 * passes; input not yet written is then dropped. The same deadline goes on to wait_for_exit, so
 * the limit covers the whole run.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "child_process.h"
#include "text.h"

namespace kit_test {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

run_result run(const std::vector<std::string>& argv, std::string_view input,
               std::chrono::milliseconds limit) {
  return run_capturing(
      argv, input, STDOUT_FILENO, [] {}, limit);
}

run_result run_capturing(const std::vector<std::string>& argv, std::string_view input, int captured,
                         const std::function<void()>& prepare, std::chrono::milliseconds limit) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec removes the child's original pipe ends, while the dup2 copies stay open.
  // Otherwise the child would hold the write end of its own input and never see it end.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], captured);
    prepare();
    exec_child(argv);
  }
  close(to_child[0]);
  // While the parent held this end, reading the output would never reach its end.
  close(from_child[1]);
  int in = to_child[1];
  int out = from_child[0];
  // A blocking write of a large input could deadlock with a child that is itself blocked writing
  // output nobody reads.
  set_nonblocking(in);
  set_nonblocking(out);
  if (input.empty()) {
    close(in);
    in = -1;
  }

  run_result result;
  deadline until(limit);
  char buffer[65536];
  while (out >= 0 && !until.passed()) {
    pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
    poll(fds, in >= 0 ? 2 : 1, until.remaining_ms());
    // Any event counts, as a hangup may come without POLLIN; read then returns 0.
    if (fds[0].revents != 0) {
      ssize_t n = read(out, buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        close(out);
        out = -1;
      }
    }
    if (in >= 0 && fds[1].revents != 0) {
      ssize_t n = write(in, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      if (input.empty() || (n < 0 && errno != EAGAIN)) {  // done, or the reader is gone
        close(in);
        in = -1;
      }
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  result.status = wait_for_exit(pid, until, result.timed_out);
  return result;
}

std::string transcript(const std::vector<std::string>& argv, std::string_view input,
                       std::chrono::milliseconds limit) {
  auto result = run(argv, input, limit);
  return escaped(result.output) + "[status " + std::to_string(result.status) +
         (result.timed_out ? ", timed out]" : "]");
}

std::string ended_well(std::string_view output) { return escaped(output) + "[status 0]"; }

std::vector<std::string> followed_by_cat(const std::string& program) {
  // Applied here because exec_child looks only at argv[0], which will be /bin/sh.
  auto argv = started({program});
  argv.insert(argv.begin(), {"/bin/sh", "-c", "\"$@\"; exec cat", "sh"});
  return argv;
}

}  // namespace kit_test
