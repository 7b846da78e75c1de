// kit-trace: runs a learner's program under the tracer and reports, in the
// compiler's form (FILE:LINE: warning: ...), where its own code breaks the
// calling convention; then ends as the program ended.
//
//   kit-trace [--source FILE.asm]... [--emulator WORD]... [--steps N] -- PROGRAM [ARG...]
//
// The sources name the learner's code; the rest of the program (the C
// library, the kit's libraries) runs free. With --emulator, the program runs
// under that emulator's gdb stub (qemu-i386), otherwise natively through
// ptrace. KIT_PRELOAD names a library to preload into the program alone (the
// kit's fault catcher).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
      "usage: kit-trace [--source FILE.asm]... [--emulator WORD]... [--steps N] -- PROGRAM [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> sources, emulator;
  std::uint64_t steps = 100'000'000;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    if (option == "--source") {
      sources.push_back(argv[++i]);
    } else if (option == "--emulator") {
      emulator.push_back(argv[++i]);
    } else if (option == "--steps") {
      char* end;
      steps = std::strtoull(argv[++i], &end, 10);
      if (*end || steps == 0) return usage();
    } else {
      return usage();
    }
  }
  if (i + 1 >= argc) return usage();
  trace::Launch launch;
  launch.command.assign(argv + i + 1, argv + argc);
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

  std::unique_ptr<trace::Target> target =
      emulator.empty() ? trace::start_native(launch) : trace::start_emulated(launch, emulator);
  if (!target) return 127;
  image.relocate(target->load_bias());
  trace::Checker checker(*target, image, steps);
  trace::Outcome outcome = checker.run();
  target.reset();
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
