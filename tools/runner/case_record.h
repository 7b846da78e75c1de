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

// The descriptor on which the CPU pressure of the slot's group is open for
// reading, where the slot has one (cgroup v2's cpu.pressure): its "full"
// line counts the time in which some process of the group could run and none
// did, the processors being taken by processes of other groups. The case's
// wall time does not run then: a case's wall limit is not spent by others'
// work.
constexpr int pressure_fd = 11;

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

// How long the slot's group has been starved of the processors, in
// microseconds; -1 without its pressure.
inline long long starved_us() {
  char text[512];
  const ssize_t got = pread(pressure_fd, text, sizeof text - 1, 0);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* full = std::strstr(text, "full ");
  const char* total = full != nullptr ? std::strstr(full, "total=") : nullptr;
  long long value = -1;
  return total != nullptr && std::sscanf(total, "total=%lld", &value) == 1 ? value : -1;
}

// The seconds that the slot's group has been starved since it had been for
// `before` microseconds (starved_us); 0 without its pressure.
inline double starved_since(long long before) {
  const long long now = starved_us();
  return before >= 0 && now > before ? static_cast<double>(now - before) / 1e6 : 0;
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
