/*
 * Runs greetname on given input and at a terminal, and compares what it shows with the prompt, the
 * greeting and the echoed buffer. The expected texts rest on a single read of at most 18 bytes
 * over 17 spaces and a line feed, all 18 being echoed whatever was read. Where cat runs next on
 * the same input, its output shows what that read left.
 */
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "pty_session.h"
#include "text.h"

namespace {

using kit_test::ended_well;
using kit_test::escaped;
using kit_test::transcript;

const std::string prompt = "Escreva seu nome:\n";

// "Ana\n" covers 4 bytes, so 13 spaces and the buffer's own line feed remain, 18 in all.
TEST(greetname, echoes_the_whole_buffer_after_the_greeting) {
  struct {
    const char* what;
    std::string input;
    std::string greeting;  // what follows the prompt
  } const cases[] = {
      {"a short name", "Ana\n", "Boa tarde Ana\n" + std::string(13, ' ') + "\n"},
      {"Enter alone", "\n", "Boa tarde \n" + std::string(16, ' ') + "\n"},
      {"17 bytes fill the buffer", "Maria Aparecida S\n", "Boa tarde Maria Aparecida S\n"},
      {"exactly 18 bytes", "Maria Aparecida So", "Boa tarde Maria Aparecida So"},
      {"empty input", "", "Boa tarde " + std::string(17, ' ') + "\n"},
      {"a name without Enter", "Bia", "Boa tarde Bia" + std::string(14, ' ') + "\n"},
      {"two lines from a pipe", "Ana\nBia\n", "Boa tarde Ana\nBia\n" + std::string(9, ' ') + "\n"},
      // 19 bytes: the 18th is the first of the two bytes of the last letter.
      {"the cut falls inside a character", "a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n",
       "Boa tarde a\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\xc3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript({GREETNAME_PATH}, c.input), ended_well(prompt + c.greeting)) << c.what;
  }
}

// "Pedro de Alcantara" is exactly 18 bytes, so cat starts at the space before Francisco.
TEST(greetname, leaves_what_follows_the_18th_byte_for_the_next_reader) {
  // The shell runs greetname and then cat on the same input.
  EXPECT_EQ(transcript(kit_test::followed_by_cat(GREETNAME_PATH), "Pedro de Alcantara Francisco\nAntonio\n"),
            ended_well(prompt + "Boa tarde Pedro de Alcantara" + " Francisco\nAntonio\n"));
}

// A terminal hands over one line per read, so Bia goes to cat, whereas from a pipe the same read
// takes both lines.
TEST(greetname, at_a_terminal_reads_one_typed_line) {
  kit_test::pty_session session(kit_test::followed_by_cat(GREETNAME_PATH));
  session.type("Ana\nBia\n");
  EXPECT_EQ(escaped(session.shown_until_exit()),
            escaped(prompt + "Boa tarde Ana\n" + std::string(13, ' ') + "\n" + "Bia\n"));
  EXPECT_EQ(session.status(), 0);
}

}  // namespace
