// The record of a case (tools/kitcheck/record.py reads it): a line
// "STATUS WHY" for each limit or signal that ended something. The case's
// supervisor opens it on marks_fd, and each program's runner inherits it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace case_record {

// The descriptor on which the record is open (record.py's MARKS_FD).
constexpr int marks_fd = 9;

// The descriptor on which the CPU time of the slot's control group is open
// for reading, where the slot has one: cgroup v1's cpuacct.usage
// (nanoseconds) or v2's cpu.stat (its usage_usec line).
constexpr int cpu_usage_fd = 10;

// The CPU time that the slot's group has used, in nanoseconds; -1 without one.
inline long long cpu_usage_ns() {
  char text[512];
  const ssize_t got = pread(cpu_usage_fd, text, sizeof text - 1, 0);
  if (got <= 0) return -1;
  text[got] = '\0';
  long long value = -1;
  if (text[0] >= '0' && text[0] <= '9') return std::sscanf(text, "%lld", &value) == 1 ? value : -1;
  const char* usage = std::strstr(text, "usage_usec ");
  return usage != nullptr && std::sscanf(usage, "usage_usec %lld", &value) == 1 ? value * 1000 : -1;
}

// Adds "STATUS WHY" to the record; nothing when it is not open.
inline void mark(const char* status, const char* why) {
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%s %s\n", status, why);
  if (length > 0 && write(marks_fd, line, static_cast<size_t>(length)) < 0) {
    // Nothing to do: the record is not open.
  }
}

}  // namespace case_record
