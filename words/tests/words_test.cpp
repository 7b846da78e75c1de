// Dialogues of the four word-comparison programs: typed input, then the exact
// bytes each program prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "case_name.h"
#include "program_run.h"
#include "pty_session.h"
#include "text.h"
#include "text_pattern.h"

namespace {

using kit_test::crlf_lines;
using kit_test::escaped;

const std::string prompt = "Entre com a string:\r\n";
const std::string prompts = prompt + prompt;

std::string trace(char first, char second) {
  return std::string("*str1ptr = ") + first + " ; *str2ptr = " + second + "\r\n";
}

// The positions that "Entrei no if 3" prints depend on where the program is
// loaded: the first equal pair captures its position as P, pair k is at
// P + k, and the second word's position is the first's plus 0x1f.
std::string positions(unsigned k) {
  if (k == 0) return "Entrei no if 3: [[P:x]] [[P+0x1f]]\r\n";
  char text[64];
  std::snprintf(text, sizeof text, "Entrei no if 3: [[P+%u]] [[P+0x%x]]\r\n", k, k + 0x1f);
  return text;
}

// The walk over two equal words, as diffstop and wordmatch print it.
std::string equal_walk(const std::string& word) {
  std::string text;
  for (unsigned k = 0; k < word.size(); ++k) text += trace(word[k], word[k]) + positions(k);
  return text;
}

const std::string equal_lengths = "Entrei no if 1\r\n";
const std::string different_lengths = "As strings sao diferentes 2\r\n";
const std::string found_difference = "Encontrei caracter diferente.\r\n";
const std::string same_word = "As strings sao iguais\r\n";
const std::string different_word = "As strings sao diferentes 1\r\n";

struct dialogue {
  const char* name;
  const char* program;
  std::string input;
  std::string output;  // a pattern (text_pattern.h)
};

const std::string thirty(30, 'x');
const std::string spaces(30, ' ');

const dialogue dialogues[] = {
    {"same_length_other_letters", LENMATCH_PATH, "sol\nlua\n", prompts + equal_lengths},
    {"lengths_differ", LENMATCH_PATH, "sol\nterra\n", prompts + different_lengths},
    {"lengths_differ_pairwalk", PAIRWALK_PATH, "sol\nterra\n", prompts + different_lengths},
    {"lengths_differ_diffstop", DIFFSTOP_PATH, "sol\nterra\n", prompts + different_lengths},
    {"lengths_differ_wordmatch", WORDMATCH_PATH, "sol\nterra\n", prompts + different_lengths},
    {"words_on_one_line", LENMATCH_PATH, "sol lua\n", prompts + equal_lengths},
    {"blank_lines_before_words", LENMATCH_PATH, "\n\n  sol\n\n\t\r\n lua\n", prompts + equal_lengths},
    {"empty_input_counts_thirty_spaces", LENMATCH_PATH, "", prompts + equal_lengths},
    {"input_ends_after_thirty_characters", LENMATCH_PATH, thirty, prompts + equal_lengths},
    {"input_ends_after_shorter_word", LENMATCH_PATH, "sol", prompts + different_lengths},
    {"bytes_not_letters", LENMATCH_PATH, "p\xc3\xa9 pes\n", prompts + equal_lengths},
    {"pairwalk_traces_every_pair", PAIRWALK_PATH, "abc\nabd\n\n\n",
     prompts + equal_lengths + trace('a', 'a') + trace('b', 'b') + trace('c', 'd')},
    {"pairwalk_multibyte_walked_bytewise", PAIRWALK_PATH, "p\xc3\xa9\npes\n",
     prompts + equal_lengths + trace('p', 'p') + trace('\xc3', 'e') + trace('\xa9', 's')},
    {"diffstop_stops_at_difference", DIFFSTOP_PATH, "abc\nabd\n\n\n",
     prompts + equal_lengths + equal_walk("ab") + trace('c', 'd') + found_difference},
    {"diffstop_equal_words", DIFFSTOP_PATH, "casa\ncasa\n", prompts + equal_lengths + equal_walk("casa")},
    {"wordmatch_example", WORDMATCH_PATH, "abc\nabd\n\n\n",
     prompts + equal_lengths + equal_walk("ab") + trace('c', 'd') + found_difference + different_word},
    {"wordmatch_equal_words", WORDMATCH_PATH, "casa casa\n",
     prompts + equal_lengths + equal_walk("casa") + same_word},
    {"wordmatch_case_differs", WORDMATCH_PATH, "Casa\ncasa\n",
     prompts + equal_lengths + trace('C', 'c') + found_difference + different_word},
    {"wordmatch_empty_input_walks_spaces", WORDMATCH_PATH, "",
     prompts + equal_lengths + equal_walk(spaces) + same_word},
    {"wordmatch_input_ends_after_thirty_characters", WORDMATCH_PATH, thirty,
     prompts + equal_lengths + trace('x', ' ') + found_difference + different_word},
    // A longer word keeps its first 30 characters; the rest of it is skipped.
    {"long_word_cut_at_thirty", WORDMATCH_PATH, std::string(200, 'x') + "\n" + thirty + "\n",
     prompts + equal_lengths + equal_walk(thirty) + same_word},
    {"huge_word_cut_at_thirty", WORDMATCH_PATH, std::string(100000, 'x') + " " + std::string(31, 'x') + " y",
     prompts + equal_lengths + equal_walk(thirty) + same_word},
    {"long_word_then_short", LENMATCH_PATH, std::string(31, 'x') + " sol\n", prompts + different_lengths},
    // A NUL byte ends the word as strlen sees it.
    {"binary_bytes", WORDMATCH_PATH, std::string("ab\0cd\n\x01\x7f\n", 9),
     prompts + equal_lengths + trace('a', '\x01') + found_difference + different_word},
};

void PrintTo(const dialogue& d, std::ostream* out) { *out << d.name; }

class word_dialogue : public testing::TestWithParam<dialogue> {};

TEST_P(word_dialogue, prints_exact_bytes) {
  const dialogue& d = GetParam();
  auto result = kit_test::run({d.program}, d.input);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(kit_test::matches_pattern(d.output, result.output));
}

INSTANTIATE_TEST_SUITE_P(words, word_dialogue, testing::ValuesIn(dialogues), kit_test::case_name());

// Whatever byte the input ends after, every stage ends normally.
TEST(words, input_ending_anywhere_ends_normally) {
  const std::string input = "abc\nabd\n\n\n";
  for (const char* program : {LENMATCH_PATH, PAIRWALK_PATH, DIFFSTOP_PATH, WORDMATCH_PATH}) {
    for (size_t length = 0; length <= input.size(); ++length) {
      auto result = kit_test::run({program}, input.substr(0, length));
      EXPECT_EQ(result.status, 0) << program << " with " << length << " bytes";
      EXPECT_FALSE(result.timed_out) << program << " with " << length << " bytes";
    }
  }
}

// At a terminal: the first pause takes the line end typed after the second
// word; every later pause waits for Enter.
TEST(words, terminal_pauses_wait_for_enter_after_the_first) {
  kit_test::pty_session session({WORDMATCH_PATH});
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped(prompt));
  session.type("abc\n");
  EXPECT_EQ(escaped(session.shown_before_wait()), escaped(prompt));
  session.type("abd\n");
  kit_test::pattern_captures walk;
  EXPECT_TRUE(kit_test::matches_pattern(equal_lengths + equal_walk("a") + trace('b', 'b'),
                                        session.shown_before_wait(), walk));
  session.type("\n");
  EXPECT_TRUE(kit_test::matches_pattern(positions(1) + trace('c', 'd'), session.shown_before_wait(), walk));
  session.type("\n");
  EXPECT_EQ(escaped(session.shown_until_exit()), escaped(found_difference + different_word));
  EXPECT_EQ(session.status(), 0);
}

}  // namespace
