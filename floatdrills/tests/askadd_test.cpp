// askadd: two numbers typed, their single-precision sum printed.
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "pty_session.h"
#include "text.h"

namespace {

using kit_test::escaped;

const std::string prompt = "Entre com um float:";
const std::string result_line = "A soma dos dois floats eh: ";

struct typed_sum {
  const char* input;
  const char* printed;
};

TEST(Askadd, PrintsTheSingleSumOfWhatItReads) {
  const typed_sum cases[] = {
      {"1.5\n2.25\n", "3.750000"},
      {"-1.25\n0.5\n", "-0.750000"},
      {"0.1\n0.2\n", "0.300000"},
      {"1234.5678\n0\n", "1234.567749"},
      {"100.01\n0\n", "100.010002"},
      {"16777216\n1\n", "16777216.000000"},  // the tie goes to the even neighbour
      {"3e38\n0\n", "300000000549775575777803994281145270272.000000"},
      {"3e38\n3e38\n", "inf"},
      {"-3e38\n-3e38\n", "-inf"},
      {"1e39\n0\n", "inf"},
      {"1e39\n-1e39\n", "-nan"},  // infinity minus infinity
      {"0.0000001\n0\n", "0.000000"},
      {"abc\n", "0.000000"},     // both reads fail on the same text
      {"1.5abc\n", "1.500000"},  // the first read stops at the letter a
      {"1,5\n", "1.000000"},     // the comma ends the first number
      {"  7.5 0.25 9\n", "7.750000"},
      {"", "0.000000"},  // end of input: both cells stay 0
  };
  for (const auto& sum : cases) {
    SCOPED_TRACE(escaped(sum.input));
    const auto result = kit_test::run({ASKADD_PATH}, sum.input);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(result.output), escaped(prompt + prompt + result_line + sum.printed + "\r\n"));
  }
}

TEST(Askadd, EachPromptShowsBeforeTheProgramWaits) {
  kit_test::pty_session session({ASKADD_PATH});
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped(prompt));
  session.type("1.5\n");
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped(prompt));
  session.type("2.25\n");
  EXPECT_EQ(escaped(session.shown_until_exit()), escaped(result_line + "3.750000\r\n"));
  EXPECT_EQ(session.status(), 0);
}

}  // namespace
