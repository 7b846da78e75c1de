// Reads two words and tells whether their lengths match.
#include "word_compare.h"

int main() { return compare_words<word_stage{.walks = false, .compares = false, .judges = false}>(); }
