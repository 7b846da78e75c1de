// Closes standard output at exit and reports a failed write. Every drill
// program that uses the C library links this file; none of them calls it:
// exit runs the program's destructors before it flushes the streams, so the
// close below is where the last buffered output is written.
//
// When some output could not be written, the program says so on standard
// error, for example "countup: write error: No space left on device", and
// ends with status 1 instead of 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[gnu::destructor]] void close_stdout() {
  const bool failed_before = std::ferror(stdout) != 0;
  const bool close_failed = std::fclose(stdout) != 0;
  if (!failed_before && !close_failed) return;
  // Only a failed close tells why: its errno is that of its own last write
  // (or of the close). A write that failed earlier dropped what it held, so
  // the close may succeed, and errno has had time to change since; then the
  // line names no reason.
  const int reason = close_failed ? errno : 0;
  if (reason != 0) {
    std::fprintf(stderr, "%s: write error: %s\n", program_invocation_short_name, std::strerror(reason));
  } else {
    std::fprintf(stderr, "%s: write error\n", program_invocation_short_name);
  }
  std::_Exit(1);
}

}  // namespace
