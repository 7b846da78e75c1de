// Runs a program with given standard input and captures its standard output
// and exit status, within a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kit_test {

using namespace std::chrono_literals;

// Long enough for a program under qemu-i386 on a busy machine; a program that
// hangs is killed when it runs out.
inline constexpr std::chrono::milliseconds default_limit = 20s;

struct run_result {
  std::string output;  // every byte written to standard output (or the captured descriptor)
  int status = -1;     // exit status, or 128 + signal number
  bool timed_out = false;
};

// Runs argv[0] with argv, feeding `input` on standard input and then end of
// input. Standard error passes through to the caller's.
run_result run(const std::vector<std::string>& argv, std::string_view input,
               std::chrono::milliseconds limit = default_limit);

// The same, capturing the descriptor `captured` (standard output or standard
// error) instead; in the child, `prepare` runs just before the program starts,
// to point its other descriptors elsewhere.
run_result run_capturing(const std::vector<std::string>& argv, std::string_view input, int captured,
                         const std::function<void()>& prepare,
                         std::chrono::milliseconds limit = default_limit);

// What a run printed and how it ended, in one text, so that a failed
// comparison shows both: the output escaped, then "[status N]" (with
// ", timed out" when the time limit ran out).
std::string transcript(const std::vector<std::string>& argv, std::string_view input,
                       std::chrono::milliseconds limit = default_limit);

// The transcript of a run that printed `output` and ended with status 0.
std::string ended_well(std::string_view output);

// The command line that runs `program` and then cat on the same standard
// input: what the program leaves unread, cat prints.
std::vector<std::string> followed_by_cat(const std::string& program);

}  // namespace kit_test
