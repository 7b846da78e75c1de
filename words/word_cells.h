// The static cells and messages that the four word-comparison programs share.
// Each program includes this once and so holds its own instance of them.
#pragma once

#include <cstddef>
#include <cstdint>

// The cells in their declared order. They live in one object so that
// string2 lies directly after string1: the same character of the two words
// is always 31 bytes apart.
static struct {
  char string1[31];     // first word, at most 30 characters and a NUL
  char string2[31];     // second word, likewise
  char* str1ptr;        // current character of string1 during the walk
  char* str2ptr;        // current character of string2 during the walk
  std::int32_t tam1;    // length of the first word
  std::int32_t tam2;    // length of the second word
  std::int32_t iguais;  // 1 until a differing pair is found
} cell = {
    "                              ", "                              ", nullptr, nullptr, 0, 0, 1,
};
static_assert(offsetof(decltype(cell), string2) == offsetof(decltype(cell), string1) + 31);

static const char str0[] = "Entre com a string:\r\n";
// Reads one word of at most 30 characters, so it never overruns its buffer.
static const char str1[] = "%30s";
static const char str2[] = "As strings sao iguais\r\n";
static const char str3[] = "As strings sao diferentes 1\r\n";
static const char str4[] = "As strings sao diferentes 2\r\n";
static const char str5[] = "Entrei no if 1\r\n";
static const char str6[] = "*str1ptr = %c ; *str2ptr = %c\r\n";
static const char str7[] = "Entrei no if 3: %x %x\r\n";
static const char str8[] = "Encontrei caracter diferente.\r\n";
// Discards what is left of a word longer than 30 characters, up to the
// whitespace that ends it, so that the next read takes the next word.
static const char rest_of_word[] = "%*[^ \t\n\v\f\r]";
