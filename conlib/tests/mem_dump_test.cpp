// The memory dump's text, to the byte, from given arguments and bytes.
#include "mem_dump.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "case_name.h"
#include "expected_dumps.h"
#include "mem_dump_by_field.h"
#include "string_sink.h"
#include "text.h"

namespace {

using kit_test::escaped;
using kit_test::lf_lines;

// Only a pointer to the bytes reaches the formatter, not their length, so `bytes` must hold 16
// bytes for each printed row: (rows + 1) * 16 when rows is 0 or more. With a negative count
// nothing may be read, and the vector can be empty.
std::string dump(std::int32_t number, std::uint32_t address, std::int32_t rows,
                 const std::vector<unsigned char>& bytes) {
  string_sink sink;
  format_mem_dump(sink, mem_request<width32>{number, address, rows}, contiguous_rows{bytes.data()});
  return sink.text;
}

// The view ends before a literal's terminating zero, so a 16-character literal gives exactly one
// row.
std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The bytes stand apart from the address: the first one belongs to the 16-byte boundary at or
// below it, not to the address itself. The address is only printed and masked, never dereferenced,
// so it can be any value.
struct mem_case {
  const char* name;
  std::int32_t number;
  std::uint32_t address;
  // Index of the last row, not a count: 0 prints one row, 1 prints two, and a negative value
  // prints the header alone.
  std::int32_t rows;
  std::vector<unsigned char> bytes;
  std::string expected;
};

// Failure messages name the case instead of showing its bytes.
void PrintTo(const mem_case& c, std::ostream* out) { *out << c.name; }

class MemDump : public testing::TestWithParam<mem_case> {};

TEST_P(MemDump, PrintsTheRowsToTheByte) {
  const mem_case& c = GetParam();
  std::string text = dump(c.number, c.address, c.rows, c.bytes);
  EXPECT_EQ(text, c.expected) << escaped(text);
}

// Two rows for address 0804A024. The four leading zeros fill 0804A020 to 0804A023, so that 'H'
// falls on the address itself; the second row, from 0804A030, starts with the '!'.
const std::vector<unsigned char> hello = {0,   0,   0,   0,   'H', 'e', 'l', 'l', 'o', ',', ' ',
                                          'w', 'o', 'r', 'l', 'd', 33,  10,  0,   127, 65,  66,
                                          255, 128, 32,  126, 31,  34,  63,  0,   0,   0};

// Every class of byte: the edges of the printable range, the double quote, the
// question mark, a per cent sign (which must not act as a format) and bytes
// above 127.
const std::vector<unsigned char> classes = {0,   31, 32, 34,  63,  126, 127, 128,
                                            255, 37, 10, 'a', 'Z', '0', 92,  37};

// Row addresses are the address with its low four bits cleared, then steps of 16: 0804A02F starts
// at 0804A020, and FFFFFFF5 starts at FFFFFFF0 and wraps to 00000000. For INT_MIN rows, the row
// count plus one must still come out negative, as -2147483647.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemDump,
    testing::Values(
        mem_case{"HelloWorld", 3, 0x0804A024, 1, hello, hello_world_dump("0804A024", "0804A020", "0804A030")},
        mem_case{"RowCountZeroAtMultipleOf16", 0, 0x00001000, 0, bytes_of("0123456789abcdef"),
                 lf_lines({"Memory Dump # 0 Address = 00001000",
                           "00001000 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \"0123456789abcdef\""})},
        mem_case{"LowFourBitsSet", -7, 0x0804A02F, 0, bytes_of("ABCDEFGHIJKLMNOP"),
                 lf_lines({"Memory Dump # -7 Address = 0804A02F",
                           "0804A020 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 \"ABCDEFGHIJKLMNOP\""})},
        mem_case{
            "EveryByteClass", 9, 0xFFFF0008, 0, classes,
            lf_lines({"Memory Dump # 9 Address = FFFF0008",
                      "FFFF0000 00 1F 20 22 3F 7E 7F 80 FF 25 0A 61 5A 30 5C 25 \"?? \"?~???%?aZ0\\%\""})},
        mem_case{"RowAddressesWrapAround", 2147483647, 0xFFFFFFF5, 1,
                 bytes_of("................................"),
                 lf_lines({"Memory Dump # 2147483647 Address = FFFFFFF5",
                           "FFFFFFF0 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E \"................\"",
                           "00000000 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E \"................\""})},
        mem_case{"NegativeRowCountPrintsTheHeaderOnly",
                 1,
                 0x0804A024,
                 -1,
                 {},
                 lf_lines({"Memory Dump # 1 Address = 0804A024"})},
        mem_case{"MostNegativeRowCountPrintsTheHeaderOnly",
                 INT_MIN,
                 0,
                 INT_MIN,
                 {},
                 lf_lines({"Memory Dump # -2147483648 Address = 00000000"})}),
    kit_test::case_name());

// Rows that cannot be read: every byte ?? and ?, between rows shown as
// usual.
TEST(MemDumpRows, UnreadableRowsShowQuestionMarks) {
  const std::vector<unsigned char> readable = bytes_of("0123456789abcdef");
  // A row source of the test's own: the formatter asks it for a row by index, and a null pointer
  // marks that row as unreadable. Rows 0 and 2 share the same 16 bytes.
  struct {
    const unsigned char* readable;
    const unsigned char* operator[](std::uint32_t index) const { return index == 1 ? nullptr : readable; }
  } rows{readable.data()};
  string_sink sink;
  // Address 00000FE4 with a last index of 2 gives rows at FE0, FF0 and 1000, so the null row is
  // the middle one and the row after it shows that the dump carries on.
  format_mem_dump(sink, mem_request<width32>{5, 0x00000FE4, 2}, rows);
  EXPECT_EQ(
      escaped(sink.text),
      escaped(lf_lines({"Memory Dump # 5 Address = 00000FE4",
                        "00000FE0 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \"0123456789abcdef\"",
                        "00000FF0" + unreadable_row,
                        "00001000 30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \"0123456789abcdef\""})));
}

// The 64-bit counterpart of dump, with the same demand on the length of `bytes`.
std::string dump64(long long number, unsigned long long address, long long rows,
                   const std::vector<unsigned char>& bytes) {
  string_sink sink;
  format_mem_dump(sink, mem_request<width64>{number, address, rows}, contiguous_rows{bytes.data()});
  return sink.text;
}

// conlib64's rows: 64-bit addresses, the same bytes and characters.
TEST(MemDump64, PrintsTheRowsToTheByte) {
  struct case64 {
    const char* what;
    long long number;
    unsigned long long address;
    long long rows;
    std::vector<unsigned char> bytes;
    std::string expected;
  };
  // The most negative number is written as a subtraction because 9223372036854775808 does not fit
  // in a long long, and the minus sign would apply only after the literal.
  const case64 cases[] = {
      {"the hello rows at a 64-bit address", 3, 0x00005555DEADA024, 1, hello,
       hello_world_dump("00005555DEADA024", "00005555DEADA020", "00005555DEADA030")},
      {"every byte class", 9, 0x7FFFFFFFFFFFFFF8, 0, classes,
       lf_lines({"Memory Dump # 9 Address = 7FFFFFFFFFFFFFF8",
                 "7FFFFFFFFFFFFFF0 00 1F 20 22 3F 7E 7F 80 FF 25 0A 61 5A 30 5C 25 \"?? \"?~???%?aZ0\\%\""})},
      {"row addresses wrap around at 2^64", -1, 0xFFFFFFFFFFFFFFFF, 1,
       bytes_of("................................"),
       lf_lines({"Memory Dump # -1 Address = FFFFFFFFFFFFFFFF",
                 "FFFFFFFFFFFFFFF0 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E \"................\"",
                 "0000000000000000 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E \"................\""})},
      {"the most negative row count",
       -9223372036854775807 - 1,
       0x1000,
       -9223372036854775807 - 1,
       {},
       lf_lines({"Memory Dump # -9223372036854775808 Address = 0000000000001000"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(dump64(c.number, c.address, c.rows, c.bytes)), escaped(c.expected)) << c.what;
  }
}

// The rows that the lookup tables build are the bytes that writing each field
// on its own gives. All 256 byte values, over 16 rows.
TEST(MemDumpRows, MatchTheTextWrittenFieldByField) {
  // Descending values, FF first, so that a byte never equals its own index.
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(255 - i);
  }
  // The rows run from 7FFFFF00 to 7FFFFFF0, which takes the second-lowest address digit through
  // all 16 values.
  const std::uint32_t address = 0x7FFFFF0C;
  string_sink reference;
  format_mem_dump_by_field(reference, mem_request<width32>{4, address, 15}, bytes.data());
  std::string text = dump(4, address, 15, bytes);
  EXPECT_EQ(text, reference.text) << escaped(text);
  // A sink of its own, since the first one already holds the 32-bit text.
  string_sink reference64;
  format_mem_dump_by_field(reference64, mem_request<width64>{4, 0x7FFFFFFFFFFFFF0C, 15}, bytes.data());
  EXPECT_EQ(dump64(4, 0x7FFFFFFFFFFFFF0C, 15, bytes), reference64.text);
}

}  // namespace
