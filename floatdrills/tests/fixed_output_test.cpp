// The drills that read nothing: each prints the same bytes on every run.
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "text.h"

namespace {

using kit_test::crlf_lines;
using kit_test::escaped;
using kit_test::lf_lines;

// One drill and everything it must print, line ends included.
struct fixed_output {
  const char* path;
  std::string output;
};

// The values follow from the constants in the drills. pointgap's differences are 1, 2 and 3, so it
// takes the root of 14, 3.741657 to six decimals; showkinds gives 9 for an eight-letter string
// because its length counts the terminating zero.
TEST(FixedOutput, EachProgramPrintsItsExactBytes) {
  // The line ends are part of the check: pointgap ends its line with \r\n, the others with \n
  // alone.
  const fixed_output cases[] = {
      {SHOWKINDS_PATH, lf_lines({
                           "printf2: flt2=-1.234568e+302",
                           "char1=a, str1=mystring, len=9",
                           "char1=a, str1=mystring, len=9, inta1=12345678, inta2=12345678900",
                           "hex1=123456789ABCD, flt1=5.327000e-30, flt2=-1.234568e+302",
                       })},
      {CONSTADD_PATH, lf_lines({"soma = 4.000000e+00"})},
      {POINTGAP_PATH, crlf_lines({"a distancia eh: 3.741657"})},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.path);
    // Standard input is given, and ignored.
    const auto result = kit_test::run({expected.path}, "1 2 3\n");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(escaped(result.output), escaped(expected.output));
  }
}

}  // namespace
