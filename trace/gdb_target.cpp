// The emulated way: the program runs under qemu-user (qemu-i386 where the
// machine has no 32-bit support), whose gdb stub the tracer drives over a
// socket of its own with the gdb remote protocol: "s" steps, "c" runs,
// "g" reads the registers, "m" memory, "Z0"/"z0" set and clear breakpoints
// (qemu keeps them in its own translation, not in the program's memory).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "target.h"

namespace trace {
namespace {

// gdb numbers some signals otherwise than Linux does.
int linux_signal(int gdb) {
  switch (gdb) {
    case 10:
      return SIGBUS;
    case 20:
      return SIGCHLD;
    case 30:
      return SIGUSR1;
    case 31:
      return SIGUSR2;
    case 17:
      return SIGSTOP;
    case 18:
      return SIGTSTP;
    case 19:
      return SIGCONT;
    case 23:
      return SIGIO;
    case 28:
      return SIGWINCH;
    case 24:
      return SIGXCPU;
    case 25:
      return SIGXFSZ;
    case 26:
      return SIGVTALRM;
    case 27:
      return SIGPROF;
    default:
      return gdb;
  }
}

int gdb_signal(int number) {
  for (int gdb = 1; gdb < 64; ++gdb) {
    if (linux_signal(gdb) == number) return gdb;
  }
  return number;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::uint64_t little_endian_hex(const std::string& text, std::size_t at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) {
    value = value << 8 |
            static_cast<std::uint64_t>(hex_digit(text[at + 2 * i]) << 4 | hex_digit(text[at + 2 * i + 1]));
  }
  return value;
}

class GdbTarget final : public Target {
 public:
  GdbTarget(pid_t emulator, int socket, std::filesystem::path dir, bool bits64)
      : emulator_(emulator), socket_(socket), dir_(std::move(dir)), bits64_(bits64) {}
  ~GdbTarget() override {
    kill();
    close(socket_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool begin() {
    // Without acknowledgements where the stub allows it: a socket loses nothing.
    if (exchange("QStartNoAckMode") == "OK") acking_ = false;
    Stop stop = parse_stop(exchange("?"));
    return stop.kind != Stop::exited && stop.kind != Stop::killed;
  }

  const Registers& registers() const override { return registers_; }
  std::uint64_t load_bias() const override { return bias_; }
  void set_bias(std::uint64_t bias) { bias_ = bias; }

  bool read(std::uint64_t address, void* out, std::size_t size) override {
    char command[64];
    std::snprintf(command, sizeof command, "m%llx,%zx", static_cast<unsigned long long>(address), size);
    std::string reply = exchange(command);
    if (reply.size() != 2 * size) return false;
    auto* bytes = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<unsigned char>(hex_digit(reply[2 * i]) << 4 | hex_digit(reply[2 * i + 1]));
    }
    return true;
  }

  Stop step(int signal) override { return finish(signal ? with_signal('S', signal) : std::string("s")); }

  Stop resume(const std::vector<std::uint64_t>& breakpoints, int signal) override {
    for (std::uint64_t address : breakpoints) exchange(breakpoint('Z', address));
    Stop stop = finish(signal ? with_signal('C', signal) : std::string("c"));
    if (stop.kind == Stop::exited || stop.kind == Stop::killed) return stop;
    for (std::uint64_t address : breakpoints) exchange(breakpoint('z', address));
    if (stop.kind == Stop::signal && stop.code == SIGTRAP) {
      for (std::uint64_t address : breakpoints) {
        if (registers_.pc == address) return {Stop::breakpoint};
      }
    }
    return stop;
  }

  void kill() override {
    if (emulator_ <= 0) return;
    ::kill(emulator_, SIGKILL);
    waitpid(emulator_, nullptr, 0);
    emulator_ = 0;
  }

  // The packets of the protocol: $DATA#CHECKSUM, answered with one.
  std::string exchange(const std::string& data) {
    unsigned sum = 0;
    for (char c : data) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
    std::string packet = "$" + data + tail;
    if (!send_all(packet)) return "E.lost";
    return receive();
  }

 private:
  static std::string with_signal(char command, int signal) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%02x", command, gdb_signal(signal));
    return text;
  }

  std::string breakpoint(char command, std::uint64_t address) const {
    char text[48];
    std::snprintf(text, sizeof text, "%c0,%llx,1", command, static_cast<unsigned long long>(address));
    return text;
  }

  // Sends a step or a run; a SIGTRAP after a step is the step's end.
  Stop finish(const std::string& command) {
    Stop stop = parse_stop(exchange(command));
    bool stepped = command[0] == 's' || command[0] == 'S';
    if (stepped && stop.kind == Stop::signal && stop.code == SIGTRAP) stop.kind = Stop::stepped;
    return stop;
  }

  // A stop reply: Wxx (exited), Xxx (killed by a signal), Sxx or Txx...
  // (stopped with a signal); the registers are read at each stop.
  Stop parse_stop(const std::string& reply) {
    if (reply.size() < 3) return {Stop::killed, SIGKILL};
    int code = hex_digit(reply[1]) << 4 | hex_digit(reply[2]);
    if (reply[0] == 'W') {
      reap();
      return {Stop::exited, code};
    }
    if (reply[0] == 'X') {
      reap();
      return {Stop::killed, linux_signal(code)};
    }
    fetch_registers();
    return {Stop::signal, linux_signal(code)};
  }

  void reap() {
    if (emulator_ > 0) waitpid(emulator_, nullptr, 0);
    emulator_ = 0;
  }

  void fetch_registers() {
    std::string reply = exchange("g");
    std::size_t word = bits64_ ? 8 : 4;
    int count = bits64_ ? gpr_count : 8;
    // i386: EAX ECX EDX EBX ESP EBP ESI EDI EIP EFLAGS; x86-64: RAX RBX RCX
    // RDX RSI RDI RBP RSP R8-R15 RIP, then EFLAGS in 32 bits.
    static const int order64[gpr_count] = {rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp,
                                           r8,  r9,  r10, r11, r12, r13, r14, r15};
    if (reply.size() < 2 * (word * static_cast<std::size_t>(count + 1) + 4)) return;
    for (int i = 0; i < count; ++i) {
      int gpr = bits64_ ? order64[i] : i;
      registers_.gpr[gpr] = little_endian_hex(reply, 2 * word * static_cast<std::size_t>(i), word);
    }
    registers_.pc = little_endian_hex(reply, 2 * word * static_cast<std::size_t>(count), word);
    registers_.flags = little_endian_hex(reply, 2 * word * static_cast<std::size_t>(count + 1), 4);
  }

  bool send_all(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int next_byte() {
    if (at_ == buffered_.size()) {
      char chunk[4096];
      ssize_t n;
      do {
        n = ::recv(socket_, chunk, sizeof chunk, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return -1;
      buffered_.assign(chunk, static_cast<std::size_t>(n));
      at_ = 0;
    }
    return static_cast<unsigned char>(buffered_[at_++]);
  }

  // One packet's data (acknowledged while acks are on); "" when the
  // connection is gone. A "}" escapes the next byte (xor 0x20).
  std::string receive() {
    int c;
    while ((c = next_byte()) != '$') {
      if (c < 0) return "E.lost";
    }
    std::string data;
    while ((c = next_byte()) != '#') {
      if (c < 0) return "E.lost";
      if (c == '}') c = next_byte() ^ 0x20;
      data += static_cast<char>(c);
    }
    next_byte();
    next_byte();
    if (acking_) send_all("+");
    return data;
  }

  pid_t emulator_;
  int socket_;
  std::filesystem::path dir_;
  bool bits64_;
  bool acking_ = true;
  std::uint64_t bias_ = 0;
  std::string buffered_;
  std::size_t at_ = 0;
  Registers registers_;
};

// AT_ENTRY of the program's auxiliary vector, read through the stub; 0 when
// the stub does not give it.
std::uint64_t entry_through(GdbTarget& target, bool bits64) {
  std::string reply = target.exchange("qXfer:auxv:read::0,1000");
  if (reply.empty() || (reply[0] != 'l' && reply[0] != 'm')) return 0;
  std::size_t word = bits64 ? 8 : 4;
  for (std::size_t at = 1; at + 2 * word <= reply.size(); at += 2 * word) {
    std::uint64_t key = 0, value = 0;
    std::memcpy(&key, reply.data() + at, word);
    std::memcpy(&value, reply.data() + at + word, word);
    if (key == 0) break;
    if (key == 9) return value;  // AT_ENTRY
  }
  return 0;
}

}  // namespace

std::unique_ptr<Target> start_emulated(const Launch& launch, const std::vector<std::string>& emulator) {
  // The socket's folder: in TMPDIR where it is set (a sandbox has no /tmp).
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/kit-trace.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("kit trace: mkdtemp");
    return nullptr;
  }
  std::filesystem::path dir = pattern, path = dir / "gdb";
  std::vector<std::string> command = emulator;
  command.insert(command.end(), {"-g", path.string()});
  if (!launch.preload.empty()) {
    const char* others = std::getenv("LD_PRELOAD");
    command.insert(command.end(), {"-E", "LD_PRELOAD=" + launch.preload +
                                             (others && *others ? std::string(":") + others : "")});
  }
  command.insert(command.end(), launch.command.begin(), launch.command.end());
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    take_streams(launch);
    confine(launch);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "kit trace: cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // qemu makes the socket, then waits for the debugger on it: connect as
  // soon as it is there, or give up when qemu has ended.
  for (int delay = 1;; delay = std::min(delay * 2, 20)) {
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "kit trace: %s did not start %s\n", argv[0], launch.command[0].c_str());
      close(connection);
      std::filesystem::remove_all(dir);
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  auto target = std::make_unique<GdbTarget>(pid, connection, dir, launch.bits64);
  if (!target->begin()) {
    std::fprintf(stderr, "kit trace: %s's gdb stub did not answer\n", argv[0]);
    return nullptr;
  }
  std::uint64_t entry = entry_through(*target, launch.bits64);
  target->set_bias(entry ? entry - launch.entry : 0);
  return target;
}

}  // namespace trace
