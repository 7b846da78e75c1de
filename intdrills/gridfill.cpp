// Asks for the six elements of a grid of three columns and two rows, column
// by column, and prints each one back under the caption of its place.
#include <cstdint>
#include <cstdio>

static const char fmt0[] = "Entre com o elemento da coluna %d e linha %d:\r\n";
static const char fmt1[] = "%d";
static const char fmt2[] = "O elemento da coluna %d e linha %d eh:\r\n";
static const char fmt3[] = "\r\n";
static const char fmt4[] = "%d\r\n";
// The grid, column by column: column c, row r is element 2 * c + r.
static std::int32_t a[6] = {0, 0, 0, 0, 0, 0};
static std::uint32_t i = 0;  // column, 0 to 2
static std::uint32_t j = 0;  // row, 0 to 1

int main() {
  for (i = 0; i < 3; ++i) {
    for (j = 0; j < 2; ++j) {
      std::printf(fmt0, i, j);
      std::scanf(fmt1, &a[2 * i + j]);
    }
  }
  for (i = 0; i < 3; ++i) {
    for (j = 0; j < 2; ++j) {
      std::printf(fmt2, i, j);
      std::printf(fmt4, a[2 * i + j]);
    }
  }
  std::printf(fmt3);
  return 0;
}
