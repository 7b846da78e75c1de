// kit-trace: runs a learner's program under the tracer and reports, in the
// compiler's form (FILE:LINE: warning: ...), where its own code breaks the
// calling convention; then ends as the program ended.
//
//   kit-trace [--source FILE.asm]... [--emulator WORD]... [--steps N]
//             [--json FILE] [--html FILE] [--keep N] [--seccomp FILE]
//             [--findings FD] -- PROGRAM [ARG...]
//
// The sources name the learner's code; the rest of the program (the C
// library, the kit's libraries) runs free. With --emulator, the program runs
// under that emulator's gdb stub (qemu-i386), otherwise natively through
// ptrace. KIT_PRELOAD names a library to preload into the program alone (the
// kit's fault catcher). With --json or --html, the run is recorded too (its
// first and last N steps, --keep) and written as JSON, or as the page that
// replays it (trace-page.html beside this program, with the record inside).
// For ./kit check's sandbox: --seccomp loads a seccomp filter (libseccomp's
// BPF program, in FILE) into the program alone, once it is traced; with
// --findings, the findings and the tracer's own messages go to the open
// descriptor FD, which the program does not inherit, and its standard error
// stays the program's alone.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "checker.h"
#include "image.h"
#include "target.h"

namespace {

void count_interrupt(int) { trace::interrupts = trace::interrupts + 1; }

int usage() {
  std::fprintf(
      stderr,
      "usage: kit-trace [--source FILE.asm]... [--emulator WORD]... [--steps N] [--json FILE] [--html FILE] "
      "[--keep N] [--seccomp FILE] [--findings FD] -- PROGRAM [ARG...]\n");
  return 2;
}

bool positive(const char* text, std::uint64_t& value) {
  char* end;
  value = std::strtoull(text, &end, 10);
  return !*end && value > 0;
}

// Writes the record, or the page with the record in it, to PATH.
bool write_record(const trace::Recorder& recorder, const std::string& path, bool page) {
  std::string before, after;
  if (page) {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    std::ifstream file(self.parent_path() / "trace-page.html", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string mark = "/*RECORD*/";
    std::size_t at = text.find(mark);
    if (at == std::string::npos) {
      std::fprintf(stderr, "kit trace: %s: the page's template is missing\n",
                   (self.parent_path() / "trace-page.html").c_str());
      return false;
    }
    before = text.substr(0, at);
    after = text.substr(at + mark.size());
  }
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (!out) {
    std::fprintf(stderr, "kit trace: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fputs(before.c_str(), out);
  recorder.write_json(out);
  std::fputs(after.c_str(), out);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "kit trace: %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sources, emulator;
  std::uint64_t steps = 100'000'000, keep = 5000;
  std::string json, html, filter;
  std::uint64_t findings = 0;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--source") {
      sources.push_back(argv[++i]);
    } else if (option == "--emulator") {
      emulator.push_back(argv[++i]);
    } else if (option == "--steps") {
      if (!positive(argv[++i], steps)) return usage();
    } else if (option == "--keep") {
      if (!positive(argv[++i], keep)) return usage();
    } else if (option == "--json") {
      json = argv[++i];
    } else if (option == "--html") {
      html = argv[++i];
    } else if (option == "--seccomp") {
      std::ifstream file(argv[++i], std::ios::binary);
      filter.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      if (!file || filter.empty() || filter.size() % 8 != 0) {
        std::fprintf(stderr, "kit trace: %s: not a seccomp filter\n", argv[i]);
        return 127;
      }
    } else if (option == "--findings") {
      // Kept from the program (and its emulator) from the start.
      if (!positive(argv[++i], findings) || findings > 1023 ||
          fcntl(static_cast<int>(findings), F_SETFD, FD_CLOEXEC) != 0) {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (i + 1 >= argc) return usage();
  trace::Launch launch;
  launch.command.assign(argv + i + 1, argv + argc);
  launch.filter = filter;
  int program_streams[3] = {STDIN_FILENO, STDOUT_FILENO, -1};
  if (findings) {
    program_streams[2] = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (program_streams[2] < 0 || dup2(static_cast<int>(findings), STDERR_FILENO) < 0) return 127;
    launch.streams = program_streams;
  }
  if (const char* preload = std::getenv("KIT_PRELOAD")) launch.preload = preload;
  unsetenv("KIT_PRELOAD");

  trace::Image image;
  if (!image.load(launch.command[0], sources)) return 127;
  launch.bits64 = image.bits64();
  launch.entry = image.entry();

  // Ctrl-C reaches the program (its process group's) and is counted here; the
  // handler, unlike an ignored signal, is not inherited by the program.
  struct sigaction action {};
  action.sa_handler = count_interrupt;
  sigaction(SIGINT, &action, nullptr);

  const bool recording = !json.empty() || !html.empty();
  trace::Streams streams;
  if (recording) {
    if (!streams.open()) return 127;
    launch.streams = streams.program_ends();
  }
  std::unique_ptr<trace::Target> target =
      emulator.empty() ? trace::start_native(launch) : trace::start_emulated(launch, emulator);
  if (!target) return 127;
  if (recording) streams.started();
  image.relocate(target->load_bias());
  trace::Recorder recorder(*target, image, streams, sources, keep);
  trace::Checker checker(*target, image, steps, recording ? &recorder : nullptr);
  trace::Outcome outcome = checker.run();
  target.reset();
  if (recording) {
    streams.finish();
    recorder.end(outcome.killed, outcome.code, outcome.stopped);
    bool written = (json.empty() || write_record(recorder, json, false)) &&
                   (html.empty() || write_record(recorder, html, true));
    if (!written && !outcome.killed && outcome.code == 0) outcome.code = 1;
  }
  if (outcome.stopped) {
    std::fprintf(
        stderr, "kit trace: stopped %s after %llu of its own instructions%s\n", launch.command[0].c_str(),
        static_cast<unsigned long long>(outcome.steps),
        outcome.steps >= steps ? " (the step limit; --steps N, or KIT_TRACE_STEPS=N for ./kit trace)" : "");
  }
  if (!outcome.killed) return outcome.code;
  // Ends as the program ended: by the same signal, without a core file.
  struct rlimit none {};
  setrlimit(RLIMIT_CORE, &none);
  signal(outcome.code, SIG_DFL);
  raise(outcome.code);
  return 128 + outcome.code;
}
