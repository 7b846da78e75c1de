// Reads two words and, when their lengths match, walks them pair by pair.
#include "word_compare.h"

int main() { return compare_words<word_stage{.walks = true, .compares = false, .judges = false}>(); }
