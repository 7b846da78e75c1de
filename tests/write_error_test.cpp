// Every program whose output cannot be written says so in one line on
// standard error and ends with status 1.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "program_run.h"
#include "redirected_run.h"
#include "text.h"

namespace {

using kit_test::escaped;

struct program {
  std::string name;
  const char* path;
  const char* input = "3 4\n";  // enough for each program to reach its end
};

const program programs[] = {
    {"lenmatch", LENMATCH_PATH},
    {"pairwalk", PAIRWALK_PATH},
    {"diffstop", DIFFSTOP_PATH},
    {"wordmatch", WORDMATCH_PATH},
    {"gridfill", GRIDFILL_PATH},
    {"countup", COUNTUP_PATH},
    // Some 14 kB: writes fail while the program runs, not only at its exit.
    {"countup", COUNTUP_PATH, "3000\n"},
    {"greetname", GREETNAME_PATH},
    {"showkinds", SHOWKINDS_PATH},
    {"constadd", CONSTADD_PATH},
    {"askadd", ASKADD_PATH},
    {"pointgap", POINTGAP_PATH},
};

// What the run wrote on standard error and how it ended, in one text.
std::string outcome(const kit_test::redirected_result& result) {
  return escaped(result.errors) + "[status " + std::to_string(result.status) +
         (result.timed_out ? ", timed out]" : "]");
}

TEST(WriteError, EachProgramNamesItselfAndTheReasonAndEndsWithStatus1) {
  const struct {
    const char* stdout_path;
    int error;
  } failures[] = {
      {"/dev/full", ENOSPC},
      {kit_test::closed_stdout, EBADF},
  };
  for (const auto& failure : failures) {
    for (const auto& p : programs) {
      SCOPED_TRACE(p.name + " " + p.input + (failure.stdout_path ? failure.stdout_path : "closed"));
      const auto result = kit_test::run_with_stdout({p.path}, p.input, failure.stdout_path);
      EXPECT_EQ(outcome(result),
                escaped(p.name + ": write error: " + std::strerror(failure.error) + "\n") + "[status 1]");
    }
  }
}

TEST(WriteError, OutputThatIsWrittenEndsWithStatus0AndNothingOnStandardError) {
  const auto result = kit_test::run_with_stdout({COUNTUP_PATH}, "3000\n", "/dev/null");
  EXPECT_EQ(outcome(result), "[status 0]");
}

}  // namespace
