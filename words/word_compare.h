// The word comparison, written once: the entry sequence, the length check and
// the character walk. Each program is one stage of the exercise and names
// the steps it adds as a word_stage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "word_cells.h"

struct word_stage {
  bool walks;     // walk equal-length words pair by pair, pausing for a character
  bool compares;  // compare each pair and stop at the first that differs
  bool judges;    // print a verdict after the walk
};

// Prompts for a word and reads it into buffer, then measures it.
static std::int32_t enter_word(char* buffer) {
  std::printf(str0);
  std::scanf(str1, buffer);
  std::scanf(rest_of_word);
  return static_cast<std::int32_t>(std::strlen(buffer));
}

// A position as "%x" shows it: the low 32 bits of the address.
static unsigned position(const char* address) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address));
}

template <word_stage stage>
int compare_words() {
  cell.tam1 = enter_word(cell.string1);
  cell.tam2 = enter_word(cell.string2);
  if (cell.tam1 != cell.tam2) {
    std::printf(str4);
    return 0;
  }
  std::printf(str5);
  if constexpr (stage.walks) {
    cell.str1ptr = cell.string1;
    cell.str2ptr = cell.string2;
    while (*cell.str1ptr != '\0' && *cell.str2ptr != '\0' && cell.iguais == 1) {
      std::printf(str6, static_cast<unsigned char>(*cell.str1ptr), static_cast<unsigned char>(*cell.str2ptr));
      std::getchar();
      if constexpr (stage.compares) {
        if (*cell.str1ptr != *cell.str2ptr) {
          std::printf(str8);
          cell.iguais = 0;
          continue;
        }
        std::printf(str7, position(cell.str1ptr), position(cell.str2ptr));
      }
      ++cell.str1ptr;
      ++cell.str2ptr;
    }
  }
  if constexpr (stage.judges) {
    std::printf(cell.iguais == 1 ? str2 : str3);
  }
  return 0;
}
