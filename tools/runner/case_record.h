// The record of a case (tools/kitcheck/record.py reads it): a line
// "STATUS WHY" for each limit or signal that ended something. The case's
// supervisor opens it on marks_fd, and each program's runner inherits it.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace case_record {

// The descriptor on which the record is open (record.py's MARKS_FD).
constexpr int marks_fd = 9;

// Adds "STATUS WHY" to the record; nothing when it is not open.
inline void mark(const char* status, const char* why) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s %s\n", status, why);
  if (length > 0 && write(marks_fd, line, static_cast<size_t>(length)) < 0) {
    // Nothing to do: the record is not open.
  }
}

}  // namespace case_record
