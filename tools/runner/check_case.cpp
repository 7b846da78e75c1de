// check-case -: cram's shell for one case of `./kit check` (cram starts it as
// SHELL -, with the case's commands on standard input). It runs the commands
// in the submission's sandbox and stands between them and cram, so that what
// they print reaches cram up to the output limit, within the wall time. The
// kit builds a submission through it too, with the build's script as the
// commands. It starts once for each case, so it is a small C++ program: an
// interpreter would cost more to start than the case takes to run.
//
// What it runs and how is the kit's to say (tools/kitcheck/sandbox.py holds
// the sandbox's rules): KIT_CHECK_CASE names the settings, which
// tools/kitcheck/stage.py writes as NUL-terminated pairs of a name and a
// value, a name given once for each item of a list:
//   argv     the command that runs the script, which it reads from
//            /dev/fd/8 (script_fd): the script closes that descriptor first,
//            so that what it runs never reads it (cram's script holds the
//            salt that tells its commands' output apart)
//   filter   the seccomp filter (a BPF program) that holds the commands and
//            all they start: bubblewrap loads it from descriptor 7
//            (filter_fd), or the commands' process before it starts them;
//            empty without a sandbox where the kit found that no filter
//            can be loaded (under qemu-user)
//   scratch  absent in a sandbox; otherwise the folder in which each run
//            gets a scratch directory of its own, its HOME and TMPDIR
//   env      NAME=VALUE, the commands' environment
//   user, group  the ids they run as (absent: the kit's own)
//   rlimit   "RESOURCE SOFT HARD": a limit of every process they are
//   cgroup   the cgroup.procs file of a control group they join (none where
//            the kit could make none), and oom the file that counts the
//            processes the kernel killed there for want of memory: a kill
//            during the case adds "crash memory" to its record; cpu-usage
//            the file of the group's CPU time, which the case's programs
//            read on descriptor 10 (case_record.h), and pressure the file of
//            its CPU pressure (descriptor 11): the time in which the group
//            was starved of the processors by other groups does not count
//            against the wall time, neither the case's nor its programs'
//   wall     seconds
//   output   bytes
// The programs' runners (check-program) get the end of the case's wall time
// in KIT_CHECK_PROGRAM_END (CLOCK_MONOTONIC seconds), which moves later by
// the time the group has been starved since the case started (it had been
// for KIT_CHECK_STARVED microseconds then): a program that still runs then
// is stopped so that the fault catcher can say where it was. The
// case itself ends report_seconds later at most, once its runner has told
// that (the case's shell ends then), whatever the machine's load.
// KIT_CHECK_MARK names the record of the case (case_record.h), to which the
// supervisor adds "timeout wall" when the case ran out of wall time and
// "output-limit output" when it printed more than the output limit (what
// fits reaches cram), and the programs add theirs through descriptor 9.
// Either stops the case, as the end of the kit does ("stopped kit";
// KIT_CHECK_KIT names its process). The commands' standard input is empty
// (/dev/null), so that a program given no input reads none, not the rest of
// cram's script.
//
// Stopping a sandbox kills all that runs in it. Without a sandbox, the case's
// processes are killed when its shell ends or it is stopped: its process
// group, what was left to this supervisor (a subreaper) and, when the case
// runs as a user id of its own, every process of that id; they are reaped
// before the next case of that id starts, so that none counts against its
// limit on processes.
//
// Exits as a shell shows its commands' end: their exit status, or 128 + the
// signal that ended them.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "case_record.h"

namespace {

// The descriptors on which the commands get the seccomp filter (bubblewrap's
// --seccomp) and their script (sandbox.py's FILTER_FD and SCRIPT_FD).
constexpr int filter_fd = 7;
constexpr int script_fd = 8;

// The most that the settings, and the filter, may hold.
constexpr size_t most_settings_bytes = 1 << 20;
constexpr size_t most_items = 512;
constexpr size_t most_cgroups = 8;

// A limit of every process of the case.
struct limit {
  int resource;
  long long soft;
  long long hard;
};

struct settings {
  char* argv[most_items + 1];
  char* env[most_items + 6];  // and KIT_CHECK_PROGRAM_END, KIT_CHECK_STARVED, TESTFILE, HOME, TMPDIR, the end
  const char* filter = nullptr;
  const char* scratch = nullptr;
  const char* oom = nullptr;
  const char* cpu_usage = nullptr;
  const char* pressure = nullptr;
  bool own_ids = false;
  uid_t user = 0;
  gid_t group = 0;
  limit limits[most_items];
  size_t limit_count = 0;
  const char* cgroups[most_cgroups];
  size_t cgroup_count = 0;
  double wall = -1;
  long long output = -1;
  size_t argc = 0;
  size_t envc = 0;
};

char settings_text[most_settings_bytes];
char filter_program[most_settings_bytes];
settings given;

// Reads up to size bytes of a file into buffer; returns how many, -1 when it
// cannot be read or holds more.
ssize_t read_file(const char* path, char* buffer, size_t size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t length = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer + length, size - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || (length += static_cast<size_t>(got)) == size) {
      close(fd);
      return got < 0 || length == size ? -1 : static_cast<ssize_t>(length);
    }
  }
}

bool number(const char* text, long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text, &end, 10);
  return errno == 0 && end != text && *end == '\0';
}

// Reads the settings; false unless they are whole and name a command, the
// filter, the wall time and the output limit.
bool read_settings(const char* path, settings& found) {
  const ssize_t length = read_file(path, settings_text, sizeof settings_text - 1);
  if (length <= 0 || settings_text[length - 1] != '\0') return false;
  for (char* at = settings_text; at < settings_text + length;) {
    const char* name = at;
    at += std::strlen(at) + 1;
    if (at >= settings_text + length) return false;
    char* value = at;
    at += std::strlen(at) + 1;
    long long parsed = 0;
    if (std::strcmp(name, "argv") == 0 && found.argc < most_items) {
      found.argv[found.argc++] = value;
    } else if (std::strcmp(name, "env") == 0 && found.envc < most_items) {
      found.env[found.envc++] = value;
    } else if (std::strcmp(name, "filter") == 0) {
      found.filter = value;
    } else if (std::strcmp(name, "scratch") == 0) {
      found.scratch = value;
    } else if (std::strcmp(name, "oom") == 0) {
      found.oom = value;
    } else if (std::strcmp(name, "cpu-usage") == 0) {
      found.cpu_usage = value;
    } else if (std::strcmp(name, "pressure") == 0) {
      found.pressure = value;
    } else if (std::strcmp(name, "user") == 0 && number(value, parsed)) {
      found.own_ids = true;
      found.user = static_cast<uid_t>(parsed);
    } else if (std::strcmp(name, "group") == 0 && number(value, parsed)) {
      found.group = static_cast<gid_t>(parsed);
    } else if (std::strcmp(name, "rlimit") == 0 && found.limit_count < most_items) {
      limit& each = found.limits[found.limit_count++];
      if (std::sscanf(value, "%d %lld %lld", &each.resource, &each.soft, &each.hard) != 3) return false;
    } else if (std::strcmp(name, "cgroup") == 0 && found.cgroup_count < most_cgroups) {
      found.cgroups[found.cgroup_count++] = value;
    } else if (std::strcmp(name, "wall") == 0) {
      char* end = nullptr;
      found.wall = std::strtod(value, &end);
      if (*end != '\0') return false;
    } else if (std::strcmp(name, "output") == 0 && number(value, parsed)) {
      found.output = parsed;
    } else {
      return false;
    }
  }
  found.argv[found.argc] = nullptr;
  return found.argc > 0 && found.filter != nullptr && found.wall >= 0 && found.output >= 0;
}

// Adds an entry to the environment, in place of one of the same name.
void set_env(settings& found, char* entry) {
  const size_t name = std::strcspn(entry, "=") + 1;
  for (size_t i = 0; i < found.envc; ++i) {
    if (std::strncmp(found.env[i], entry, name) == 0) {
      found.env[i] = entry;
      return;
    }
  }
  found.env[found.envc++] = entry;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Puts standard input into a descriptor of its own, after a line that closes
// the descriptors of the filter and the script.
bool take_script() {
  const int fd = memfd_create("case.sh", 0);
  if (fd < 0) return false;
  char header[32];
  const int length = std::snprintf(header, sizeof header, "exec %d<&- %d<&-\n", filter_fd, script_fd);
  bool taken = write_all(fd, header, static_cast<size_t>(length));
  char chunk[65536];
  for (ssize_t got; taken && (got = read(STDIN_FILENO, chunk, sizeof chunk)) != 0;) {
    if (got < 0) {
      taken = errno == EINTR;
      continue;
    }
    taken = write_all(fd, chunk, static_cast<size_t>(got));
  }
  taken = taken && lseek(fd, 0, SEEK_SET) == 0 && dup2(fd, script_fd) == script_fd;
  close(fd);
  return taken;
}

// Opens a file on the given descriptor (inherited by what the case starts).
bool open_on(const char* path, int flags, int fd) {
  const int opened = open(path, flags | O_CLOEXEC, 0600);
  if (opened < 0) return false;
  if (opened == fd) return fcntl(fd, F_SETFD, 0) == 0;
  const bool moved = dup2(opened, fd) == fd;
  close(opened);
  return moved;
}

// Becomes the user and group, with no other group; false when it cannot.
bool become(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 &&
         setresuid(user, user, user) == 0;
}

// Puts this process and all it starts under the seccomp filter, as
// bubblewrap's --seccomp does.
bool load_filter(char* program, size_t size) {
  sock_fprog filter{static_cast<unsigned short>(size / sizeof(sock_filter)),
                    reinterpret_cast<sock_filter*>(program)};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// In the child: a session of its own, input empty, output and errors to
// output, no descriptor but the kept ones, in the control groups, as the
// case's ids, under its limits and filter, SIGPIPE and SIGXFSZ back to
// their default action; then the command. When it cannot start, says why
// and exits with 127, as a shell would.
[[noreturn]] void start(const settings& with, int output, const int* keep, size_t kept, const char* cwd,
                        size_t filter_size) {
  bool started = setsid() >= 0 && open_on("/dev/null", O_RDONLY, STDIN_FILENO) &&
                 dup2(output, STDOUT_FILENO) == STDOUT_FILENO && dup2(output, STDERR_FILENO) == STDERR_FILENO;
  // The kept descriptors are the highest the case's commands get.
  static_assert(filter_fd < script_fd && script_fd < case_record::marks_fd &&
                case_record::marks_fd < case_record::cpu_usage_fd &&
                case_record::cpu_usage_fd < case_record::pressure_fd);
  for (int fd = 3; started && fd <= case_record::pressure_fd; ++fd) {
    if (std::find(keep, keep + kept, fd) == keep + kept) close(fd);
  }
  started = started && close_range(case_record::pressure_fd + 1, ~0U, 0) == 0 &&
            (cwd == nullptr || chdir(cwd) == 0);
  for (size_t i = 0; started && i < with.cgroup_count; ++i) {
    const int procs = open(with.cgroups[i], O_WRONLY | O_CLOEXEC);
    started = procs >= 0 && write(procs, "0\n", 2) == 2;
    if (procs >= 0) close(procs);
  }
  started = started && (!with.own_ids || become(with.user, with.group));
  for (size_t i = 0; started && i < with.limit_count; ++i) {
    const limit& each = with.limits[i];
    const rlimit value{static_cast<rlim_t>(each.soft), static_cast<rlim_t>(each.hard)};
    started = setrlimit(static_cast<__rlimit_resource_t>(each.resource), &value) == 0;
  }
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  started = started && (filter_size == 0 || load_filter(filter_program, filter_size));
  if (started) execve(with.argv[0], with.argv, with.env);
  dprintf(STDERR_FILENO, "%s: %s\n", with.argv[0], std::strerror(errno));
  _exit(127);
}

// The children of this process (it has a single thread).
size_t children(pid_t* found, size_t most) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(getpid()));
  FILE* file = std::fopen(path, "re");
  size_t count = 0;
  if (file == nullptr) return 0;
  for (int pid = 0; count < most && std::fscanf(file, "%d", &pid) == 1;) found[count++] = pid;
  std::fclose(file);
  return count;
}

// Kills every process of the user id, as that id, from a child.
void kill_user(uid_t user, gid_t group) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (become(user, group)) kill(-1, SIGKILL);
    _exit(0);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}

// Kills and reaps what a case without a sandbox left running: its process
// group, every process of its user id, and this supervisor's children (the
// shell, and the orphans it adopted). Stores the shell's wait status in
// status when it was reaped here.
void clean_up(pid_t shell, int& status, bool& reaped) {
  kill(-shell, SIGKILL);
  if (given.own_ids) kill_user(given.user, given.group);
  pid_t kids[256];
  for (size_t count; (count = children(kids, 256)) != 0;) {
    for (size_t i = 0; i < count; ++i) kill(kids[i], SIGKILL);
    for (size_t i = 0; i < count; ++i) {
      int waited = 0;
      if (waitpid(kids[i], &waited, 0) == kids[i] && kids[i] == shell) {
        status = waited;
        reaped = true;
      }
    }
  }
}

// How many processes of a control group the kernel killed for want of
// memory: the "oom_kill N" line of the counter (v1's memory.oom_control,
// v2's memory.events); 0 without one.
long long oom_kills(const char* counter) {
  FILE* file = counter == nullptr ? nullptr : std::fopen(counter, "re");
  long long kills = 0;
  if (file == nullptr) return 0;
  char name[64];
  long long value = 0;
  while (std::fscanf(file, "%63s %lld", name, &value) == 2) {
    if (std::strcmp(name, "oom_kill") == 0) kills = value;
  }
  std::fclose(file);
  return kills;
}

// Whether a control group holds a process: kills each that its procs file
// lists, and reads its count of processes (pids.current, beside it in the
// pids controller's group), which keeps a process until it is reaped.
bool holds_processes(const char* procs) {
  bool held = false;
  if (FILE* file = std::fopen(procs, "re")) {
    for (int pid = 0; std::fscanf(file, "%d", &pid) == 1; held = true) kill(pid, SIGKILL);
    std::fclose(file);
  }
  char current[4096];
  const char* slash = std::strrchr(procs, '/');
  const int folder = slash == nullptr ? 0 : static_cast<int>(slash - procs + 1);
  std::snprintf(current, sizeof current, "%.*spids.current", folder, procs);
  if (FILE* file = std::fopen(current, "re")) {
    long long count = 0;
    held = held || (std::fscanf(file, "%lld", &count) == 1 && count > 0);
    std::fclose(file);
  }
  return held;
}

// Returns once nothing of the case is left in the slot's groups, so that
// the slot's next build or case starts with all of its limit on processes:
// what the end of a sandbox kills, the kernel ends a moment later.
void drain_groups() {
  for (int round = 0; round < 10000; ++round) {
    bool held = false;
    for (size_t i = 0; i < given.cgroup_count; ++i) held = holds_processes(given.cgroups[i]) || held;
    if (!held) return;
    usleep(1000);
  }
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

// How long a program stopped at the wall time has, at most, to report
// where it was.
constexpr double report_seconds = 5;

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace

int main() {
  const char* settings_path = std::getenv("KIT_CHECK_CASE");
  if (settings_path == nullptr || !read_settings(settings_path, given)) {
    std::fprintf(stderr, "check-case: %s: not the settings of a case\n", settings_path ? settings_path : "");
    return 2;
  }
  const char* kit_pid = std::getenv("KIT_CHECK_KIT");
  long long kit_number = 0;
  const int kit = kit_pid != nullptr && number(kit_pid, kit_number)
                      ? static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(kit_number), 0))
                      : -1;
  if (kit < 0) return 128 + SIGKILL;
  const char* marks = std::getenv("KIT_CHECK_MARK");
  if (marks == nullptr || !open_on(marks, O_WRONLY | O_APPEND | O_CREAT, case_record::marks_fd) ||
      !take_script()) {
    std::fprintf(stderr, "check-case: cannot set up the case: %s\n", std::strerror(errno));
    return 2;
  }
  if (given.cpu_usage != nullptr && !open_on(given.cpu_usage, O_RDONLY, case_record::cpu_usage_fd))
    given.cpu_usage = nullptr;
  if (given.pressure != nullptr && !open_on(given.pressure, O_RDONLY, case_record::pressure_fd))
    given.pressure = nullptr;
  // Writing to cram after it has gone ends the relay, not this process.
  signal(SIGPIPE, SIG_IGN);

  const long long starved_before = given.pressure != nullptr ? case_record::starved_us() : -1;
  const double programs_end = now() + given.wall;
  const double deadline = programs_end + report_seconds;
  static char program_end[64];
  static char starved[64];
  std::snprintf(program_end, sizeof program_end, "KIT_CHECK_PROGRAM_END=%.3f", programs_end);
  std::snprintf(starved, sizeof starved, "KIT_CHECK_STARVED=%lld", starved_before);
  set_env(given, program_end);
  set_env(given, starved);
  static char testfile[4096];
  const char* named = std::getenv("TESTFILE");
  std::snprintf(testfile, sizeof testfile, "TESTFILE=%s", named != nullptr ? named : "");
  set_env(given, testfile);
  const bool sandboxed = given.scratch == nullptr;
  static char scratch[4096];
  static char home[4096 + 8];
  static char tmpdir[4096 + 8];
  if (!sandboxed) {
    // Orphans of the case become this supervisor's children, to be killed
    // and reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::snprintf(scratch, sizeof scratch, "%s/scratch-%d", given.scratch, static_cast<int>(getpid()));
    if (mkdir(scratch, 0700) != 0 || (given.own_ids && chown(scratch, given.user, given.group) != 0)) {
      std::fprintf(stderr, "check-case: %s: %s\n", scratch, std::strerror(errno));
      return 2;
    }
    std::snprintf(home, sizeof home, "HOME=%s", scratch);
    std::snprintf(tmpdir, sizeof tmpdir, "TMPDIR=%s", scratch);
    set_env(given, home);
    set_env(given, tmpdir);
  }
  given.env[given.envc] = nullptr;

  // bubblewrap loads the filter in the sandbox; without one, the child does.
  size_t filter_size = 0;
  if (sandboxed) {
    if (!open_on(given.filter, O_RDONLY, filter_fd)) {
      std::fprintf(stderr, "check-case: %s: %s\n", given.filter, std::strerror(errno));
      return 2;
    }
  } else if (*given.filter != '\0') {
    const ssize_t size = read_file(given.filter, filter_program, sizeof filter_program);
    if (size <= 0 || size % static_cast<ssize_t>(sizeof(sock_filter)) != 0) {
      std::fprintf(stderr, "check-case: %s: not a seccomp filter\n", given.filter);
      return 2;
    }
    filter_size = static_cast<size_t>(size);
  }

  // The commands' output and errors go to a pipe.
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 2;
  const int reader = pipe_fds[0];
  // The group's CPU time and pressure go to the commands only where they
  // were opened.
  int keep[5];
  size_t kept = 0;
  if (sandboxed) keep[kept++] = filter_fd;
  keep[kept++] = script_fd;
  keep[kept++] = case_record::marks_fd;
  if (given.cpu_usage != nullptr) keep[kept++] = case_record::cpu_usage_fd;
  if (given.pressure != nullptr) keep[kept++] = case_record::pressure_fd;
  const long long oom_before = oom_kills(given.oom);
  const pid_t pid = fork();
  if (pid == 0) {
    if (sandboxed) start(given, pipe_fds[1], keep, kept, nullptr, 0);
    start(given, pipe_fds[1], keep, kept, scratch, filter_size);
  }
  close(pipe_fds[1]);
  if (pid < 0) return 2;
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));

  int status = 0;
  bool reaped = false;
  long long room = given.output;
  const char* stopped = nullptr;
  const char* stopped_why = nullptr;
  pollfd watched[] = {{reader, POLLIN, 0}, {kit, POLLIN, 0}, {ended, POLLIN, 0}};
  nfds_t watching = ended >= 0 ? 3 : 2;
  static char data[65536];
  for (;;) {
    const double left = deadline + case_record::starved_since(starved_before) - now();
    if (left <= 0) {
      stopped = "timeout", stopped_why = "wall";
      break;
    }
    const int ready = poll(watched, watching, static_cast<int>(std::min(left, 3600.0) * 1000) + 1);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (watched[1].revents != 0) {
      stopped = "stopped", stopped_why = "kit";
      break;
    }
    if (watching == 3 && watched[2].revents != 0) {
      watching = 2;
      waitpid(pid, &status, 0);
      reaped = true;
      // What the shell left running could keep the output open.
      if (!sandboxed) clean_up(pid, status, reaped);
    }
    if (watched[0].revents != 0) {
      const ssize_t got = read(reader, data, sizeof data);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (got > room) {
        write_all(STDOUT_FILENO, data, static_cast<size_t>(room));
        stopped = "output-limit", stopped_why = "output";
        break;
      }
      room -= got;
      if (!write_all(STDOUT_FILENO, data, static_cast<size_t>(got))) break;
    }
  }
  if (stopped != nullptr) {
    case_record::mark(stopped, stopped_why);
    if (!reaped) kill(pid, SIGKILL);
    if (!sandboxed) clean_up(pid, status, reaped);
  }
  if (!reaped) waitpid(pid, &status, 0);
  if (given.oom != nullptr && oom_kills(given.oom) > oom_before) case_record::mark("crash", "memory");
  if (!sandboxed) nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  drain_groups();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
