// Walks two equal-length words and stops at the first differing pair.
#include "word_compare.h"

int main() { return compare_words<word_stage{.walks = true, .compares = true, .judges = false}>(); }
