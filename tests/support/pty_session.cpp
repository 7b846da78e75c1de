#include "pty_session.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "kit_workspace.h"

namespace kit_test {

using namespace std::chrono_literals;

pty_session::pty_session(const std::vector<std::string>& argv) {
  termios mode{};
  mode.c_iflag = ICRNL;
  mode.c_oflag = 0;  // no LF to CR LF translation: the screen gets the program's bytes
  mode.c_cflag = CS8 | CREAD;
  mode.c_lflag = ICANON;
  mode.c_cc[VEOF] = 4;
  mode.c_cc[VMIN] = 1;
  cfsetspeed(&mode, B38400);
  pid_ = forkpty(&master_, nullptr, &mode, nullptr);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) exec_child(argv);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

pty_session::~pty_session() {
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void pty_session::drain() {
  char buffer[4096];
  ssize_t n;
  while ((n = read(master_, buffer, sizeof buffer)) > 0) unread_.append(buffer, static_cast<size_t>(n));
}

namespace {

// The number of read in the system calls of each machine a process may run
// a program of: i386, x86-64 and arm64 (arch/*/entry/syscalls in Linux).
constexpr struct {
  Elf32_Half machine;
  long number;
} read_numbers[] = {{EM_386, 3}, {EM_X86_64, 0}, {EM_AARCH64, 63}};

// The number of read in the system calls of the machine a process's program
// was built for (e_machine in the ELF header of /proc/PID/exe), -1 for
// another machine or a process that has gone. A 32-bit program that the
// processor runs itself makes i386's system calls; under qemu-user the
// process is the emulator, which makes the host's.
long read_call_number(pid_t pid) {
  Elf32_Ehdr header{};  // as far as e_machine, the same in both classes
  const int fd = open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const bool read_whole = read(fd, &header, sizeof header) == static_cast<ssize_t>(sizeof header);
  close(fd);
  if (!read_whole || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return -1;
  for (const auto& [machine, number] : read_numbers) {
    if (machine == header.e_machine) return number;
  }
  return -1;
}

}  // namespace

// Linux shows the system call a sleeping process is in, its number in the
// process's own system calls and then its arguments: "0 0x0 ..." is
// read(0, ...) for an x86-64 program, "3 0x0 ..." for an i386 one.
bool reading_standard_input(pid_t pid) {
  std::istringstream file(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  std::string number, fd;
  return file >> number >> fd && fd == "0x0" && number == std::to_string(read_call_number(pid));
}

// The reads the program has finished (its "syscr" in /proc/PID/io, counted
// as each read returns); -1 once it cannot be read.
long long pty_session::reads_returned() const {
  std::istringstream file(read_file("/proc/" + std::to_string(pid_) + "/io"));
  std::string field;
  long long count;
  while (file >> field >> count) {
    if (field == "syscr:") return count;
  }
  return -1;
}

std::string pty_session::shown_before_wait(std::chrono::milliseconds limit) {
  deadline until(limit);
  bool ended = false;
  while (!until.passed()) {
    drain();
    // A program that has not yet run since text was typed still sits in the
    // read that the text ends: that is no new wait.
    if (reading_standard_input(pid_) && reads_returned() > reads_when_typed_) {
      // Stdio writes before it reads; collect what is already on its way.
      usleep(20000);
      drain();
      if (reading_standard_input(pid_)) break;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      status_ = exit_code(status_);
      ended = true;
      break;
    }
    usleep(5000);
  }
  drain();
  std::string shown = std::move(unread_);
  unread_.clear();
  if (ended || until.passed()) shown = "<no wait>" + shown;
  return shown;
}

std::string pty_session::shown_until(std::string_view text, std::chrono::milliseconds limit) {
  deadline until(limit);
  while (unread_.find(text) == std::string::npos && !until.passed()) {
    drain();
    usleep(5000);
  }
  std::string shown = std::move(unread_);
  unread_.clear();
  return shown;
}

void pty_session::interrupt() {
  termios mode{};
  tcgetattr(master_, &mode);
  mode.c_lflag |= ISIG;
  mode.c_cc[VINTR] = 3;
  tcsetattr(master_, TCSANOW, &mode);
  type("\x03");
}

void pty_session::type(std::string_view text) {
  reads_when_typed_ = reads_returned();
  while (!text.empty()) {
    ssize_t n = write(master_, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (errno != EAGAIN) {
      break;
    }
  }
}

std::string pty_session::shown_until_exit(std::chrono::milliseconds limit) {
  deadline until(limit);
  if (status_ < 0) {
    type("\x04");
    bool timed_out = false;
    while (!until.passed()) {
      drain();
      if (waitpid(pid_, &status_, WNOHANG) == pid_) break;
      usleep(5000);
    }
    if (until.passed()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      timed_out = true;
    }
    status_ = exit_code(status_);
    if (timed_out) unread_ = "<timed out>" + unread_;
  }
  // The slave side is closed now; what the program wrote is still buffered.
  pollfd fd{master_, POLLIN, 0};
  while (poll(&fd, 1, 50) > 0 && (fd.revents & POLLIN) != 0) {
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    unread_.append(buffer, static_cast<size_t>(n));
  }
  std::string shown = std::move(unread_);
  unread_.clear();
  return shown;
}

}  // namespace kit_test
