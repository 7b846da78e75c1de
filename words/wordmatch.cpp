// Compares two words and tells whether they are the same word.
#include "word_compare.h"

int main() { return compare_words<word_stage{.walks = true, .compares = true, .judges = true}>(); }
