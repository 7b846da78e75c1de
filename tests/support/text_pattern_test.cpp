// The pattern matcher: what matches, what does not and what a failure says.
#include "text_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kit_test::matches_pattern;

struct pattern_case {
  const char* pattern;
  const char* text;
  std::vector<std::string> failure;  // parts of the failure message; none when the text matches
};

TEST(TextPattern, MatchesAndMismatches) {
  const pattern_case cases[] = {
      {"", "", {}},
      {"abc\r\n", "abc\r\n", {}},
      {"{{X8}} {{X2}} {{X4}} {{X16}}", "0804A024 FF 037F 00000000DEADBEEF", {}},
      {"{{x}} {{x}} {{d}} {{d}} {{d}}", "0 7ffd12 0 -17 2147483647", {}},
      {"\"{{.4}}\"", "\"a\"? \"", {}},
      // Captures repeat, with an offset, cut to their format's width.
      {"[[A:X8]] [[A]] [[A+8]] [[A-0x24]]", "0804A024 0804A024 0804A02C 0804A000", {}},
      {"[[A:X8]] [[A-4]] [[B:X2]] [[B+1]]", "00000002 FFFFFFFE FF 00", {}},
      {"[[P:x]] [[P+0x1f]] [[P+1]] [[P+0x20]]", "7ffc0 7ffdf 7ffc1 7ffe0", {}},
      {"[[P:x]] [[P+1]]", "ff 100", {}},
      {"[[N:d]] [[N+1]] [[N-3]] [[M:d]] [[M]]", "-1 0 -4 12 12", {}},
      // Literal text.
      {"abc\n",
       "abd\n",
       {"pattern line 1: \"abc\"", "text line 1: \"abd\"", "expected \"c\\n\", found \"d\\n\""}},
      {"abc\ndef\n", "abc\n", {"pattern line 2: \"def\"", "expected \"def\\n\", found the end of the text"}},
      {"abc\n", "abc\nmore\n", {"text line 2: \"more\"", "the pattern ends, found \"more\\n\""}},
      {"line\n", "line\r\n", {"expected \"\\n\", found \"\\r\\n\""}},
      {"blank \n", "blank\n", {"text column 6", "expected \" \\n\", found \"\\n\""}},
      // Each format takes only what printf prints in it.
      {"{{X8}}", "0804A02", {"{{X8}} expects 8 upper-case hexadecimal digits, found \"0804A02\""}},
      {"{{X8}}", "0804a024", {"{{X8}} expects 8 upper-case hexadecimal digits"}},
      {"{{x}}", "DEAD", {"{{x}} expects lower-case hexadecimal digits as %x prints them"}},
      {"{{x}}", "07", {"{{x}} expects lower-case hexadecimal digits"}},
      {"{{x}}", "10000000000000000", {"{{x}} expects lower-case hexadecimal digits"}},
      {"{{d}}", "-0", {"{{d}} expects a decimal number as %d prints it"}},
      {"{{d}}", "007", {"{{d}} expects a decimal number"}},
      {"{{d}}", "-", {"{{d}} expects a decimal number"}},
      {"{{.3}}", "ab\n", {"{{.3}} expects 3 characters before the line end"}},
      // The longest run, never a shorter one.
      {"{{x}}a", "12a", {"expected \"a\", found the end of the text"}},
      // A capture that does not repeat, or not with its offset.
      {"[[A:X8]] [[A]]", "0804A024 0804A028", {"[[A]] expects \"0804A024\", found \"0804A028\""}},
      {"one\n[[A:X2]] [[A+1]]\n",
       "one\n0A 0C\n",
       {"pattern line 2: \"[[A:X2]] [[A+1]]\"", "text line 2: \"0A 0C\"", "text column 4",
        "[[A+1]] expects \"0B\", found \"0C\\n\"", "captured: A = 0A"}},
      // Mistakes in the pattern, whatever the text.
      {"[[A]]",
       "",
       {"pattern error at pattern line 1: \"[[A]]\"", "[[A]] uses A before any [[A:FMT]] defines it"}},
      {"xyz [[A]] [[A:X2]]", "abc", {"pattern error", "[[A]] uses A before"}},
      {"[[A:X2]]\n[[A:X2]]", "0A\n0A", {"pattern error at pattern line 2", "[[A:X2]] defines A again"}},
      {"{{X17}}", "", {"pattern error", "unknown format \"X17\" in {{X17}}"}},
      {"{{X0}} {{.0}}", " ", {"unknown format \"X0\""}},
      {"{{y}}", "", {"unknown format \"y\""}},
      {"[[A:q]]", "", {"unknown format \"q\" in [[A:q]]"}},
      {"[[A:.3]]", "abc", {"[[A:.3]] captures nothing: \".3\" has no value"}},
      {"[[A:X2", "", {"\"[[\" without \"]]\" on its line"}},
      {"{{X2\n}}", "", {"\"{{\" without \"}}\" on its line"}},
      {"[[A:X2]] [[A+0xZ]]", "", {"bad number in [[A+0xZ]]"}},
      {"[[A:X2]] [[A-]]", "", {"bad number in [[A-]]"}},
      {"[[A:X2]] [[A+0x10000000000000000]]", "", {"bad number in [[A+0x10000000000000000]]"}},
      {"[[1A:X2]]", "", {"bad name in [[1A:X2]]"}},
      {"[[A:X2]] [[A B]]", "", {"bad name in [[A B]]"}},
  };
  for (const pattern_case& c : cases) {
    testing::AssertionResult result = matches_pattern(c.pattern, c.text);
    std::string message = result.message();
    EXPECT_EQ(static_cast<bool>(result), c.failure.empty()) << c.pattern << "\n" << message;
    for (const std::string& part : c.failure) {
      EXPECT_NE(message.find(part), std::string::npos) << c.pattern << "\nlacks: " << part << "\n" << message;
    }
  }
}

// A text that comes in parts: later parts repeat what earlier ones captured,
// and a test can read the captured values.
TEST(TextPattern, CapturesCarryOverToLaterParts) {
  kit_test::pattern_captures captures;
  EXPECT_TRUE(matches_pattern("EBP = [[EBP:X8]] [[N:d]]\n", "EBP = FFFFD0C8 -2\n", captures));
  EXPECT_EQ(captures.at("EBP").value, 0xFFFFD0C8u);
  EXPECT_EQ(captures.at("N").value, static_cast<std::uint64_t>(-2));
  EXPECT_TRUE(matches_pattern("  +4  [[EBP+4]]\n", "  +4  FFFFD0CC\n", captures));
  EXPECT_FALSE(matches_pattern("  +4  [[EBP+4]]\n", "  +4  FFFFD0C8\n", captures));
  EXPECT_FALSE(matches_pattern("[[EBP:X8]]", "FFFFD0C8", captures));
}

}  // namespace
