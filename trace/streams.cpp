/*
 * Relays a program's standard streams while keeping a copy of what passes. After open() makes the
 * ends, started() launches a thread running pump(), and finish() wakes and joins it before a last
 * drain. Meanwhile offsets() may run on another thread, so both it and pump() hold mutex_ while
 * they change the copies or use the counts.
 */
#include "streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace trace {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

Streams::~Streams() {
  finish();
  for (int& fd : program_) close_fd(fd);
}

bool Streams::open() {
  int in[2], err[2], master, slave;
  // Close-on-exec matters most for feed_: a copy left open in the program would keep its own input
  // from ever ending.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC) != 0 ||
      openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("kit trace: the program's streams");
    return false;
  }
  // Bytes pass as they are: no line discipline, no echo, no \r added.
  termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  program_[0] = in[0];
  program_[1] = slave;
  program_[2] = err[1];
  feed_ = in[1];
  output_ = master;
  errors_ = err[0];
  // Non-blocking, so that an empty stream or a full input pipe cannot stall a thread that holds
  // mutex_.
  for (int fd : {feed_, output_, errors_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return true;
}

void Streams::started() {
  // The input pipe's read end stays open here: its count of waiting bytes
  // is what the program has not read yet.
  close_fd(program_[1]);
  close_fd(program_[2]);
  thread_ = std::thread([this] { pump(); });
}

// Call with mutex_ held. Reads until nothing is waiting (EAGAIN), and at the end sets the caller's
// descriptor to -1, which later checks and poll() skip.
bool Streams::drain(int& fd, std::string& copy, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      copy.append(buffer, static_cast<std::size_t>(got));
      write_all(to, buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    close_fd(fd);  // the end (a pseudo-terminal says EIO once the program has closed it)
    return false;
  }
}

void Streams::pump() {
  for (;;) {
    pollfd fds[4] = {{wake_[0], POLLIN, 0}, {output_, POLLIN, 0}, {errors_, POLLIN, 0}, {-1, 0, 0}};
    {
      std::lock_guard lock(mutex_);
      // The fourth slot waits either for room in the pipe or for new input, so no more input is
      // read until unfed_ is empty.
      if (!unfed_.empty()) {
        fds[3] = {feed_, POLLOUT, 0};
      } else if (input_open_) {
        fds[3] = {0, POLLIN, 0};
      }
    }
    if (poll(fds, 4, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    std::lock_guard lock(mutex_);
    if (fds[1].revents && output_ >= 0) drain(output_, output, 1);
    if (fds[2].revents && errors_ >= 0) drain(errors_, errors, 2);
    if (fds[3].revents && fds[3].fd == 0) {
      char buffer[65536];
      ssize_t got = read(0, buffer, sizeof buffer);
      if (got > 0) {
        unfed_.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        input_open_ = false;
      }
    }
    if (!unfed_.empty()) {
      ssize_t wrote = write(feed_, unfed_.data(), unfed_.size());
      if (wrote > 0) {
        input.append(unfed_, 0, static_cast<std::size_t>(wrote));
        fed_ += static_cast<std::uint64_t>(wrote);
        unfed_.erase(0, static_cast<std::size_t>(wrote));
      } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
        unfed_.clear();
        input_open_ = false;
      }
    }
    // Closing feed_ is what shows the program the end of its input, so it waits until the last
    // unfed byte is in the pipe.
    if (unfed_.empty() && !input_open_) close_fd(feed_);
    if (output_ < 0 && errors_ < 0 && feed_ < 0) return;
  }
}

// Drains first, so output the thread has not yet copied still counts. The lock keeps fed_ in step
// with the pipe: with 10 bytes fed and 4 waiting, the program has read 6.
Streams::Offsets Streams::offsets() {
  std::lock_guard lock(mutex_);
  if (output_ >= 0) drain(output_, output, 1);
  if (errors_ >= 0) drain(errors_, errors, 2);
  int waiting = 0;
  if (program_[0] >= 0) ioctl(program_[0], FIONREAD, &waiting);
  return {fed_ - static_cast<std::uint64_t>(waiting), output.size(), errors.size()};
}

void Streams::finish() {
  // A second call, such as the destructor's, finds the thread already joined and returns here.
  if (!thread_.joinable()) return;
  if (write(wake_[1], "", 1) < 0) std::perror("kit trace: the streams' thread");
  thread_.join();
  std::lock_guard lock(mutex_);
  if (output_ >= 0) drain(output_, output, 1);
  if (errors_ >= 0) drain(errors_, errors, 2);
  for (int* fd : {&feed_, &output_, &errors_, &wake_[0], &wake_[1]}) close_fd(*fd);
}

}  // namespace trace
