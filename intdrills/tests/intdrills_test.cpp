/*
 * Runs the two integer drills on given input and at a terminal, and compares what they show with
 * exact texts. For gridfill the expected text has two parts that mirror the program's two loops:
 * the six prompts, then the print pass that print_pass builds from the values. The terminal tests
 * also check the order of events, taking each awaited prompt before typing its answer. Where cat
 * follows gridfill, its output shows what input was left.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "program_run.h"
#include "pty_session.h"
#include "text.h"

namespace {

using kit_test::crlf_lines;
using kit_test::ended_well;
using kit_test::escaped;
using kit_test::transcript;

// gridfill

const std::string prompts = crlf_lines({
    "Entre com o elemento da coluna 0 e linha 0:",
    "Entre com o elemento da coluna 0 e linha 1:",
    "Entre com o elemento da coluna 1 e linha 0:",
    "Entre com o elemento da coluna 1 e linha 1:",
    "Entre com o elemento da coluna 2 e linha 0:",
    "Entre com o elemento da coluna 2 e linha 1:",
});

// The print pass for elements given in typing order (column by column).
std::string print_pass(const std::array<std::int64_t, 6>& typed) {
  std::string text;
  for (int k = 0; k < 6; ++k) {
    // Turns typing order back into a place, the inverse of the program's 2 * column + row: k = 3
    // gives column 1, row 1, and 2 * 1 + 1 is 3 again.
    text +=
        "O elemento da coluna " + std::to_string(k / 2) + " e linha " + std::to_string(k % 2) + " eh:\r\n";
    text += std::to_string(typed[static_cast<std::size_t>(k)]) + "\r\n";
  }
  // The extra line end is the empty line that gridfill prints once after its last element.
  return text + "\r\n";
}

// Spelled out line by line, so this case does not depend on the index arithmetic in print_pass.
// The empty last string is the closing blank line.
TEST(gridfill, worked_example) {
  EXPECT_EQ(transcript({GRIDFILL_PATH}, "10\n20\n30\n40\n50\n60\n"),
            ended_well(prompts + crlf_lines({
                                     "O elemento da coluna 0 e linha 0 eh:",
                                     "10",
                                     "O elemento da coluna 0 e linha 1 eh:",
                                     "20",
                                     "O elemento da coluna 1 e linha 0 eh:",
                                     "30",
                                     "O elemento da coluna 1 e linha 1 eh:",
                                     "40",
                                     "O elemento da coluna 2 e linha 0 eh:",
                                     "50",
                                     "O elemento da coluna 2 e linha 1 eh:",
                                     "60",
                                     "",
                                 })));
}

// Six values are expected even when the input supplies fewer, since an element whose read fails
// keeps its initial 0.
struct grid_case {
  const char* what;
  const char* input;
  std::array<std::int64_t, 6> printed;
};

// In "7 9abc 11" the second read takes 9 and stops at the letter a. That letter stays unread, so
// the four later reads fail on it in turn and never reach 11 or 12.
TEST(gridfill, reads_six_integers_column_by_column) {
  const grid_case cases[] = {
      {"six on one line", "4 8 15 16 23 42\n", {4, 8, 15, 16, 23, 42}},
      {"any white space, no final line end", "\n\t 1\n\n2\t3   4\r\n5\n6", {1, 2, 3, 4, 5, 6}},
      {"signs and the 32-bit extremes",
       "-1 +2 -30\n2147483647 -2147483648 -0\n",
       {-1, 2, -30, 2147483647, -2147483648, 0}},
      {"a number followed by letters", "7 9abc 11\n12\n", {7, 9, 0, 0, 0, 0}},
      {"letters", "abc\n1 2 3 4 5 6\n", {0, 0, 0, 0, 0, 0}},
      {"input ends after three", "1 2 3\n", {1, 2, 3, 0, 0, 0}},
      {"empty input", "", {0, 0, 0, 0, 0, 0}},
      {"more than six", "1 2 3 4 5 6 7 8\n9\n", {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    // All six prompts are expected in every case, because gridfill goes on prompting after a
    // failed read.
    EXPECT_EQ(transcript({GRIDFILL_PATH}, c.input), ended_well(prompts + print_pass(c.printed))) << c.what;
  }
}

TEST(gridfill, at_a_terminal_each_prompt_shows_before_its_wait) {
  kit_test::pty_session session({GRIDFILL_PATH});
  const char* typed[] = {"3\n", "-5\n", "0\n", "77\n", "1\n", "2\n"};
  // The prompt must be checked before its answer is typed: with input already there, the program
  // would not wait at that point.
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(escaped(session.shown_before_wait()),
              escaped("Entre com o elemento da coluna " + std::to_string(k / 2) + " e linha " +
                      std::to_string(k % 2) + ":\r\n"))
        << "prompt " << k;
    session.type(typed[k]);
  }
  EXPECT_EQ(escaped(session.shown_until_exit()), escaped(print_pass({3, -5, 0, 77, 1, 2})));
  EXPECT_EQ(session.status(), 0);
}

TEST(gridfill, at_a_terminal_one_line_answers_all_six_prompts) {
  kit_test::pty_session session({GRIDFILL_PATH});
  // This takes the first prompt out of the session's output, so the final comparison starts at the
  // second, cutting prompts after its first line feed.
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped("Entre com o elemento da coluna 0 e linha 0:\r\n"));
  session.type("6 5 4 3 2 1\n");
  // The numbers printed back are the typed ones, so no prompt waited for more.
  EXPECT_EQ(escaped(session.shown_until_exit()),
            escaped(prompts.substr(prompts.find("\n") + 1) + print_pass({6, 5, 4, 3, 2, 1})));
  EXPECT_EQ(session.status(), 0);
}

// This holds only at a terminal, which hands over one line per read even when two are typed ahead.
// From a pipe, the standard library's buffer would take both lines and leave cat nothing. The line
// feed after the 6 was read along with its line, so cat's output starts with no blank line.
TEST(gridfill, at_a_terminal_the_line_after_the_sixth_number_stays_for_the_next_reader) {
  // The shell runs gridfill, then cat, on the same terminal; both lines are
  // typed ahead.
  kit_test::pty_session session(kit_test::followed_by_cat(GRIDFILL_PATH));
  session.type("1 2 3 4 5 6\nleft for cat\n");
  EXPECT_EQ(escaped(session.shown_until_exit()),
            escaped(prompts + print_pass({1, 2, 3, 4, 5, 6}) + "left for cat\n"));
  EXPECT_EQ(session.status(), 0);
}

// countup

TEST(countup, prints_the_numbers_below_the_count) {
  // A space follows the last number too, hence "4 \r\n". Input that converts nothing leaves the
  // count at 0, so "abc" and empty input print the same as "0".
  struct {
    const char* input;
    const char* output;
  } const cases[] = {
      {"5\n", "Entre um numero:0 1 2 3 4 \r\n"},
      {"0\n", "Entre um numero:\r\n"},
      {"1\n", "Entre um numero:0 \r\n"},
      {"3abc\n", "Entre um numero:0 1 2 \r\n"},
      {" \n\t12", "Entre um numero:0 1 2 3 4 5 6 7 8 9 10 11 \r\n"},
      {"+2\n", "Entre um numero:0 1 \r\n"},
      // A negative count counts nothing, instead of some four billion numbers.
      {"-1\n", "Entre um numero:\r\n"},
      {"-2147483648\n", "Entre um numero:\r\n"},
      {"abc\n", "Entre um numero:\r\n"},
      {"", "Entre um numero:\r\n"},
  };
  // The table has no descriptions, so the input itself names a failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(transcript({COUNTUP_PATH}, c.input), ended_well(c.output)) << escaped(c.input);
  }
}

// The prompt has no line end, so it shows in time only because the standard library writes out
// pending terminal output before it reads.
TEST(countup, at_a_terminal_the_prompt_shows_before_the_wait) {
  kit_test::pty_session session({COUNTUP_PATH});
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped("Entre um numero:"));
  session.type("3\n");
  EXPECT_EQ(escaped(session.shown_until_exit()), escaped("0 1 2 \r\n"));
  EXPECT_EQ(session.status(), 0);
}

}  // namespace
