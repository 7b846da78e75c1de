// A text sink that captures what the formatting layer writes, for tests.
#pragma once

#include <cstdio>
#include <string>

struct string_sink {
  std::string text;

  template <class... Args>
  void print(const char* format, Args... args) {
    int size = std::snprintf(nullptr, 0, format, args...);
    std::string piece(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), format, args...);
    piece.pop_back();
    text += piece;
  }
  void put(int c) { text += static_cast<char>(c); }
};
