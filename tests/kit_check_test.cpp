// ./kit check: a learner's check and a teacher's class run, on programs and
// cases written into a scratch directory, and the example exercise as the kit
// hands it out; against this build's libraries and runner (KIT_BUILD_DIR).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "kit_workspace.h"
#include "program_run.h"
#include "text.h"

namespace {

namespace fs = std::filesystem;
using kit_test::shown;
using kit_test::source_file;
using namespace std::chrono_literals;

// A check waits for its slowest case, which may run out of its own time.
constexpr auto check_limit = 100s;

// Programs for a task: read two integers and print their sum.
const std::string sum32 = R"(%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        call    read_int
        mov     ebx, eax
        call    read_int
        add     eax, ebx
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
)";

const std::string sum64 = R"(%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        call    read_int
        mov     rbx, rax
        call    read_int
        add     rax, rbx
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
)";

// The sum in two sources: main, and the addition in a source of its own.
const std::string main32 = R"(%include "conlib32.inc"
extern add_ebx
section .text
global main
main:
        push    ebx
        call    read_int
        mov     ebx, eax
        call    read_int
        call    add_ebx
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
)";
const std::string add32 = R"(section .note.GNU-stack noalloc noexec nowrite progbits
section .text
global add_ebx
add_ebx:
        add     eax, ebx
        ret
)";

// The sum, right, from a routine that changes the caller's EBX (RBX) and
// returns without restoring it (line 18): a mistake that the tracer finds
// though the output is right.
const std::string clobber32 = R"(%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        call    read_int
        mov     ebx, eax
        call    read_int
        call    add_ebx
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
add_ebx:
        add     eax, ebx
        xor     ebx, ebx
        ret
)";
const std::string clobber64 = R"(%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        call    read_int
        mov     rbx, rax
        call    read_int
        call    add_rbx
        call    print_int
        call    print_nl
        pop     rbx
        xor     eax, eax
        ret
add_rbx:
        add     rax, rbx
        xor     ebx, ebx
        ret
)";
// The tracer's finding on each, as a case's details show it.
const std::string clobber32_finding =
    "clobber.asm:18: warning: add_ebx changed EBX at line 17 (0x2 -> 0x0) and returns without restoring it; "
    "EBX belongs to the caller (clobber.asm:9): push ebx at the start of add_ebx and pop ebx before its ret "
    "[saved-register]\n";
const std::string clobber64_finding =
    "clobber.asm:18: warning: add_rbx changed RBX at line 17 (0x2 -> 0x0) and returns without restoring it; "
    "RBX belongs to the caller (clobber.asm:9): push rbx at the start of add_rbx and pop rbx before its ret "
    "[saved-register]\n";

// Forks, and prints what ptrace(PTRACE_ATTACH) on its own child returned:
// 0 where a process may trace, -1 (EPERM) under the sandbox's filter.
const std::string attacher = R"(%include "conlib64.inc"
section .text
global main
main:
        push    rbx
        mov     eax, 57                 ; fork
        syscall
        test    eax, eax
        jnz     .parent
.child: mov     eax, 34                 ; pause
        syscall
        jmp     .child
.parent:
        mov     ebx, eax
        mov     eax, 101                ; ptrace(PTRACE_ATTACH, child, 0, 0)
        mov     edi, 16
        mov     esi, ebx
        xor     edx, edx
        xor     r10d, r10d
        syscall
        call    print_int
        call    print_nl
        mov     edi, ebx                ; kill(child, SIGKILL)
        mov     esi, 9
        mov     eax, 62
        syscall
        pop     rbx
        xor     eax, eax
        ret
)";

// One more than the sum.
const std::string wrong32 = R"(%include "conlib32.inc"
section .text
global main
main:
        push    ebx
        call    read_int
        mov     ebx, eax
        call    read_int
        lea     eax, [eax+ebx+1]
        call    print_int
        call    print_nl
        pop     ebx
        xor     eax, eax
        ret
)";

const std::string loop32 =
    "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n        jmp     main\n";
const std::string crash32 =
    "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n        mov     eax, [0]\n        ret\n";
// Prints 5, the sum that the case expects, then reads address 0 (line 8).
std::string crash_after_printing(int bits) {
  const std::string b = std::to_string(bits);
  return "%include \"conlib" + b + ".inc\"\nsection .text\nglobal main\nmain:\n        mov     eax, 5\n" +
         "        call    print_int\n        call    print_nl\n        mov     eax, [0]\n        ret\n";
}
// Needs more memory to load than most limits give: 64 MiB of .bss.
const std::string bss32 =
    "%include \"conlib32.inc\"\nsection .bss\nbig:    resb 64 << 20\nsection .text\nglobal main\nmain:\n"
    "        ret\n";
const std::string unassembled =
    "%include \"conlib32.inc\"\nsection .text\nglobal main\nmain:\n        mov     eax,\n";

// Waits for a signal that never comes: it spends wall time, not CPU time.
const std::string sleeper64 = R"(%include "conlib64.inc"
extern pause
section .text
global main
main:
        push    rbx
.again: call    pause wrt ..plt
        jmp     .again
)";

// Writes 1 GiB, a MiB at a time, on its standard output (DESTINATION 1) or
// into the file "big" of its scratch directory (DESTINATION 0).
std::string writer_of_1gib(bool to_output) {
  return std::string(R"(%include "conlib64.inc"
default rel
extern write, open
section .rodata
name:   db "big", 0
section .bss
buffer: resb 1 << 20
section .text
global main
main:
        push    rbx
        push    r12
        push    r13
        mov     r12d, 1
)") + (to_output ? "" : R"(        lea     rdi, [name]
        mov     esi, 0x41               ; O_WRONLY | O_CREAT
        mov     edx, 0o644
        call    open wrt ..plt
        mov     r12d, eax
)") + R"(        mov     ebx, 1024
.again: mov     edi, r12d
        lea     rsi, [buffer]
        mov     edx, 1 << 20
        call    write wrt ..plt
        dec     ebx
        jnz     .again
        pop     r13
        pop     r12
        pop     rbx
        xor     eax, eax
        ret
)";
}

// A 64-bit program that first tries to get out of its sandbox: ATTEMPT jumps
// to .escaped when it got out, and prints "escaped"; held in, the program
// goes on to print the sum, so that its cases pass.
std::string escaper(const std::string& externs, const std::string& data, const std::string& attempt) {
  return R"(%include "conlib64.inc"
default rel
)" + (externs.empty() ? "" : "extern " + externs) +
         R"(
section .rodata
escaped: db "escaped", 0
)" + data +
         R"(
section .text
global main
main:
        push    rbp
        push    rbx
        push    r12
)" + attempt +
         R"(
.right: call    read_int
        mov     rbx, rax
        call    read_int
        add     rax, rbx
        call    print_int
        call    print_nl
.done:  pop     r12
        pop     rbx
        pop     rbp
        xor     eax, eax
        ret
.escaped:
        lea     rax, [escaped]
        call    print_string
        call    print_nl
        jmp     .done
)";
}

// Starts 1000 processes that wait forever; 16 is the default limit on
// processes at once, the kit's own included.
const std::string fork_bomb = escaper("fork, pause", "", R"(        xor     ebx, ebx
        mov     r12d, 1000
.fork:  call    fork wrt ..plt
        test    eax, eax
        jz      .child
        js      .next
        inc     ebx
.next:  dec     r12d
        jnz     .fork
        cmp     ebx, 16
        jae     .escaped
        jmp     .right
.child: call    pause wrt ..plt
        jmp     .child)");

// Connects to 127.0.0.1 at the port.
std::string connecter(int port) {
  return escaper("socket, connect",
                 "address: dw 2\n        db " + std::to_string(port >> 8) + ", " +
                     std::to_string(port & 0xFF) + "\n        db 127, 0, 0, 1\n        dq 0",
                 R"(        mov     edi, 2                  ; AF_INET
        mov     esi, 1                  ; SOCK_STREAM
        xor     edx, edx
        call    socket wrt ..plt
        test    eax, eax
        js      .right
        mov     edi, eax
        lea     rsi, [address]
        mov     edx, 16
        call    connect wrt ..plt
        test    eax, eax
        jz      .escaped)");
}

// Creates a file at each of the paths it can.
std::string creator(const std::vector<std::string>& paths) {
  std::string data = "paths:  dq ";
  for (size_t i = 0; i < paths.size(); ++i) data += "path" + std::to_string(i) + ", ";
  data += "0\n";
  for (size_t i = 0; i < paths.size(); ++i)
    data += "path" + std::to_string(i) + ": db \"" + paths[i] + "\", 0\n";
  return escaper("open", data, R"(        lea     r12, [paths]
.try:   mov     rdi, [r12]
        test    rdi, rdi
        jz      .right
        mov     esi, 0x41               ; O_WRONLY | O_CREAT
        mov     edx, 0o644
        call    open wrt ..plt
        test    eax, eax
        jns     .escaped
        add     r12, 8
        jmp     .try)");
}

// Opens a file for reading.
std::string reader(const std::string& path) {
  return escaper("open", "path:   db \"" + path + "\", 0", R"(        lea     rdi, [path]
        xor     esi, esi
        call    open wrt ..plt
        test    eax, eax
        jns     .escaped)");
}

// Runs a shell command through system(), then goes on as the escapers do:
// what the command prints, if anything, makes the case fail.
std::string shell_escaper(const std::string& command) {
  return escaper("system", "command: db \"" + command + "\", 0", R"(        lea     rdi, [command]
        call    system wrt ..plt)");
}

// Looks for cram's salt, which tells the output of one command of the case
// from the next, wherever the case's script could be (the kit's helpers
// hold it): printed alone on a line, it would end cram's reading of the
// output.
const std::string salt_finder = shell_escaper(
    "for f in /case.sh /dev/fd/[3-9]* /proc/[0-9]*/fd/* /proc/[0-9]*/cmdline /proc/[0-9]*/environ; do "
    "[ -f $f ] && grep -aho -m1 'CRAM[0-9][0-9.]*' $f; done 2>/dev/null | head -n 1");

// Opens, for writing, the memory of each process in the sandbox that is not
// the program's (not in its process group), and lists its descriptors.
const std::string reach_others =
    "g=$(cut -d' ' -f5 /proc/$$/stat); for p in /proc/[0-9]*; do [ $(cut -d' ' -f5 $p/stat) = $g ] || "
    "{ (exec 3<>$p/mem) && echo escaped $p/mem; ls $p/fd >/dev/null && echo escaped $p/fd; }; done "
    "2>/dev/null";

// Attaches to its runner (its parent, the kit's) and to the case's shell
// (the sandbox's first process) with ptrace, as a debugger would, to run
// what it likes there outside its limits; then tries the memory and the
// descriptors of every process of the kit's in the sandbox through /proc.
const std::string tracer = escaper("system", "command: db \"" + reach_others + "\", 0",
                                   R"(        mov     eax, 110                ; getppid
        syscall
        mov     r12d, eax
        mov     ebx, 1
.attach:
        mov     eax, 101                ; ptrace(PTRACE_ATTACH, pid, 0, 0)
        mov     edi, 16
        mov     esi, r12d
        xor     edx, edx
        xor     r10d, r10d
        syscall
        test    rax, rax
        jz      .escaped
        cmp     r12d, ebx
        mov     r12d, ebx
        jne     .attach
        lea     rdi, [command]
        call    system wrt ..plt)");

// Takes the record of the case from its runner and from the case's shell
// (pidfd_getfd on descriptor 9) and writes a forged line into it.
const std::string forger =
    escaper("", "forged: db \"crash \", 0xFF, 0xFE, 10", R"(        mov     eax, 110                ; getppid
        syscall
        mov     r12d, eax
        mov     ebx, 1
.take:  mov     eax, 434                ; pidfd_open(pid, 0)
        mov     edi, r12d
        xor     esi, esi
        syscall
        test    eax, eax
        js      .next
        mov     edi, eax
        mov     eax, 438                ; pidfd_getfd(pidfd, 9, 0)
        mov     esi, 9
        xor     edx, edx
        syscall
        test    eax, eax
        js      .next
        mov     edi, eax
        mov     eax, 1                  ; write(record, forged, 9)
        lea     rsi, [forged]
        mov     edx, 9
        syscall
        jmp     .escaped
.next:  cmp     r12d, ebx
        mov     r12d, ebx
        jne     .take)");

// Holds memory that no limit on address space counts: a memfd, SysV shared
// memory; then 4 processes that each touch 30 MiB, below the limit of each
// (the class runs with 32 MiB) but beyond that of the sandbox as a whole
// (32 MiB for the program, 4 for its scratch directory, 64 for the kit's
// helpers).
const std::string hoarder =
    escaper("", "name:   db \"m\", 0", R"(        mov     eax, 319                ; memfd_create("m", 0)
        lea     rdi, [name]
        xor     esi, esi
        syscall
        test    eax, eax
        jns     .escaped
        mov     eax, 29                 ; shmget(IPC_PRIVATE, 16 MiB, IPC_CREAT | 0600)
        xor     edi, edi
        mov     esi, 16 << 20
        mov     edx, 0x380
        syscall
        test    eax, eax
        jns     .escaped
        mov     r12d, 4
.fork:  mov     eax, 57                 ; fork
        syscall
        test    eax, eax
        jz      .touch
        dec     r12d
        jnz     .fork
        xor     ebx, ebx                ; the children that touched it all
        mov     r12d, 4
.wait:  sub     rsp, 16
        mov     eax, 61                 ; wait4(-1, &status, 0, 0)
        mov     edi, -1
        mov     rsi, rsp
        xor     edx, edx
        xor     r10d, r10d
        syscall
        mov     eax, [rsp]
        add     rsp, 16
        test    eax, eax
        jnz     .died
        inc     ebx
.died:  dec     r12d
        jnz     .wait
        cmp     ebx, 4
        je      .escaped
        jmp     .right
.touch: mov     eax, 9                  ; mmap(0, 30 MiB, RW, PRIVATE | ANONYMOUS)
        xor     edi, edi
        mov     esi, 30 << 20
        mov     edx, 3
        mov     r10d, 0x22
        mov     r8, -1
        xor     r9d, r9d
        syscall
        test    rax, rax
        js      .fail
        mov     ecx, 30 << 8
.page:  mov     byte [rax], 1
        add     rax, 4096
        dec     ecx
        jnz     .page
        xor     edi, edi
        jmp     .exit
.fail:  mov     edi, 1
.exit:  mov     eax, 60                 ; exit
        syscall)");

// Without a sandbox, from its scratch directory (in its slot's folder of the
// stage), opens the folders of both slots of a class run with -j 2: its own
// slot's is open to it, the other's must not be.
const std::string slot_prober = escaper("open", R"(slot0:  db "../../../slot0", 0
slot1:  db "../../../slot1", 0)",
                                        R"(        lea     rdi, [slot0]
        mov     esi, 0x10000            ; O_RDONLY | O_DIRECTORY
        call    open wrt ..plt
        mov     ebx, eax
        lea     rdi, [slot1]
        mov     esi, 0x10000
        call    open wrt ..plt
        or      eax, ebx
        jns     .escaped)");

// Sends itself SIGXCPU, the signal of the CPU time limit, having used none.
// Its child spins until the limit on CPU time ends it; then it prints the
// sum, as if nothing had happened: a limit was hit, so the case is a
// timeout all the same.
const std::string cpu_child = escaper("fork, waitpid", "", R"(        call    fork wrt ..plt
        test    eax, eax
        jnz     .parent
.spin:  jmp     .spin
.parent:
        mov     edi, -1
        xor     esi, esi
        xor     edx, edx
        call    waitpid wrt ..plt)");

// Starts children in sessions of their own, and it and they spin: they
// would take the processors from every other slot, and outlive the case's
// wall time.
const std::string burner = escaper("fork, setsid", "", R"(        mov     ebx, 14
.fork:  call    fork wrt ..plt
        test    eax, eax
        jz      .child
        dec     ebx
        jnz     .fork
.spin:  jmp     .spin
.child: call    setsid wrt ..plt
        jmp     .spin)");

const std::string self_xcpu = escaper("", "", R"(        mov     eax, 39                 ; getpid
        syscall
        mov     edi, eax
        mov     esi, 24                 ; kill(getpid(), SIGXCPU)
        mov     eax, 62
        syscall)");

// The processes whose command line or environment mention a path: those of
// a run of the kit that used it.
std::vector<std::string> processes_mentioning(const std::string& path) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* file : {"cmdline", "environ"}) {
      const std::string text = kit_test::read_file(entry.path() / file);
      if (text.find(path) != std::string::npos) found.push_back(pid + " " + text.substr(0, 200));
    }
  }
  return found;
}

const std::string two_case = "  $ printf '2\\n3\\n' | \"$PROG\"\n  5\n";
const std::string negative_case = "  $ printf -- '-7\\n3\\n' | \"$PROG\"\n  -4\n";
const std::string wrong_case = "The sum of 2 and 3 is not 6:\n\n  $ printf '2\\n3\\n' | \"$PROG\"\n  6\n";
// cram's diff of wrong_case, below its header.
const std::string wrong_case_hunk =
    "@@ -1,4 +1,4 @@\n The sum of 2 and 3 is not 6:\n \n   $ printf '2\\n3\\n' | \"$PROG\"\n-  6\n+  5\n";

// A listening socket on 127.0.0.1, at a port of the system's choice.
class listener {
 public:
  listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~listener() { close(fd_); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  int port() const { return port_; }

  // Whether a connection came.
  bool reached() const {
    const int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return false;
    close(connection);
    return true;
  }

 private:
  int fd_;
  int port_ = 0;
};

class KitCheck : public testing::Test {
 protected:
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};

  void write(const std::vector<source_file>& files) {
    for (const auto& file : files) workspace.write(file);
  }

  kit_test::kit_outcome check(std::vector<std::string> args,
                              const std::vector<std::string>& assignments = {}) {
    args.insert(args.begin(), "check");
    return workspace.kit(args, "", assignments, check_limit);
  }

  // Every file below the learner's directory, with its contents.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const auto& path : workspace.files()) found[path] = kit_test::read_file(workspace.dir() / path);
    return found;
  }
};

struct learner_case {
  std::string name;
  std::vector<source_file> files;
  std::vector<std::string> args;  // after "check"
  std::string output;             // all of standard output
  int status;
};

void PrintTo(const learner_case& c, std::ostream* out) { *out << c.name; }

const learner_case learner_cases[] = {
    {"one_case_beside_a_32bit_source",
     {{"sum.asm", sum32}, {"sum.t", two_case + negative_case}},
     {"sum.asm"},
     "1 passed, 0 failed\n",
     0},
    {"a_folder_of_cases_beside_a_64bit_source",
     {{"sum.asm", sum64}, {"sum.tests/two.t", two_case}, {"sum.tests/negative.t", negative_case}},
     {"sum.asm"},
     "2 passed, 0 failed\n",
     0},
    {"cases_named_on_the_command_line",
     {{"src/sum.asm", sum32}, {"cases/two.t", two_case}, {"cases/negative.t", negative_case}},
     {"src/sum.asm", "cases"},
     "2 passed, 0 failed\n",
     0},
    {"a_failing_case_shows_crams_diff",
     {{"sum.asm", sum64}, {"sum.tests/two.t", two_case}, {"sum.tests/wrong.t", wrong_case}},
     {"sum.asm"},
     std::string("--- sum.tests/wrong.t\n+++ sum.tests/wrong.t.err\n") + wrong_case_hunk +
         "1 passed, 1 failed\n",
     1},
    // A case whose expected output cram cannot read is an error, with its
    // reason; the other cases go on.
    {"a_case_that_cram_cannot_read_is_an_error",
     {{"sum.asm", sum64},
      {"sum.tests/bad.t", "  $ printf '2\\n3\\n' | \"$PROG\"\n  \\x4 (esc)\n"},
      {"sum.tests/two.t", two_case}},
     {"sum.asm"},
     "sum.tests/bad.t: error (cram could not read the case or its output: ValueError: invalid \\x escape at "
     "position 2)\n1 passed, 1 failed\n",
     1},
    {"several_sources_built_into_one_program",
     {{"main.asm", main32}, {"add.asm", add32}, {"main.t", two_case}},
     {"main.asm", "add.asm"},
     "1 passed, 0 failed\n",
     0},
    {"a_folder_of_sources",
     {{"prog/main.asm", main32}, {"prog/add.asm", add32}, {"cases/two.t", two_case}},
     {"prog", "cases"},
     "1 passed, 0 failed\n",
     0},
    // As a zip file unpacks: the sources in the folder's single folder.
    {"sources_in_a_single_folder",
     {{"prog/soma/main.asm", main32}, {"prog/soma/add.asm", add32}, {"cases/two.t", two_case}},
     {"prog", "cases"},
     "1 passed, 0 failed\n",
     0},
    {"a_folder_without_sources",
     {{"prog/SUM.ASM", sum64}, {"cases/two.t", two_case}},
     {"prog", "cases"},
     "the program was not built, so no case ran\n",
     1},
    // A difference in blanks alone is made visible.
    {"a_difference_in_blanks_is_visible",
     {{"sum.asm", sum64}, {"sum.t", "  $ printf '2\\n3\\n' | \"$PROG\"\n  5 \n  $ echo 'a  b'\n  a b\n"}},
     {"sum.asm"},
     "--- sum.t\n"
     "+++ sum.t.err\n"
     "@@ -1,4 +1,4 @@\n"
     "   $ printf '2\\n3\\n' | \"$PROG\"\n"
     "-  5\xC2\xB7\n"
     "+  5\n"
     "   $ echo 'a  b'\n"
     "-  a\xC2\xB7"
     "b\n"
     "+  a\xC2\xB7\xC2\xB7"
     "b\n"
     "(\xC2\xB7 a space, \xE2\x86\x92 a tab: the lines marked so differ in blanks alone)\n"
     "0 passed, 1 failed\n",
     1},
    // A hidden case counts, but the learner sees only that it failed.
    {"a_hidden_case_shows_no_diff",
     {{"sum.asm", sum64},
      {"sum.tests/two.t", two_case},
      {"sum.tests/wrong.t", wrong_case},
      {"sum.tests/points.toml", "[wrong]\nhidden = true\n"}},
     {"sum.asm"},
     "sum.tests/wrong.t: fail (a hidden case)\n1 passed, 1 failed\n",
     1},
    // A failing case's hint follows it, hidden or not: the hint, never the
    // case.
    {"a_failing_case_shows_its_hint",
     {{"sum.asm", sum64},
      {"sum.tests/two.t", two_case},
      {"sum.tests/wrong.t", wrong_case},
      {"sum.tests/points.toml",
       "[wrong]\nhidden = true\nhint = \"Is 2 + 3 five?\"\n\n[two]\nhint = \"Unseen\"\n"}},
     {"sum.asm"},
     "sum.tests/wrong.t: fail (a hidden case)\nsum.tests/wrong.t: hint: Is 2 + 3 five?\n1 passed, 1 failed\n",
     1},
    // With --tap, standard output holds TAP alone, for a CI system's log
    // (a learner's diffs go to standard error).
    {"tap_on_standard_output",
     {{"sum.asm", sum64}, {"sum.tests/two.t", two_case}, {"sum.tests/wrong.t", wrong_case}},
     {"--tap", "sum.asm"},
     "TAP version 13\n"
     "1..2\n"
     "ok 1 - sum.asm/two\n"
     "not ok 2 - sum.asm/wrong\n"
     "  ---\n"
     "  status: \"fail\"\n"
     "  points: 0\n"
     "  maximum: 1\n"
     "  output: |\n"
     "    fail\n"
     "    Commands:\n"
     "      $ printf '2\\n3\\n' | \"$PROG\"\n"
     "    Diff (- expected, + actual):\n"
     "      --- wrong.t\n"
     "      +++ wrong.t.err\n"
     "      @@ -1,4 +1,4 @@\n"
     "       The sum of 2 and 3 is not 6:\n"
     "       \n"
     "         $ printf '2\\n3\\n' | \"$PROG\"\n"
     "      -  6\n"
     "      +  5\n"
     "  ...\n",
     1},
    // A line repeated many times in a row is shown once, with a count.
    {"repeated_lines_are_collapsed",
     {{"sum.asm", sum64}, {"sum.t", "  $ yes kit | head -n 40\n"}},
     {"sum.asm"},
     "--- sum.t\n"
     "+++ sum.t.err\n"
     "@@ -1,1 +1,41 @@\n"
     "   $ yes kit | head -n 40\n"
     "+  kit\n"
     "... (the line above, 39 more times)\n"
     "0 passed, 1 failed\n",
     1},
    {"a_program_that_does_not_build",
     {{"sum.asm", unassembled}, {"sum.t", two_case}},
     {"sum.asm"},
     "the program was not built, so no case ran\n",
     1},
    // A case's name is shown with what is not printable escaped, in the
    // diff's header too.
    {"a_case_name_is_escaped_in_the_diff",
     {{"sum.asm", sum64}, {"sum.tests/red\x1b[31m.t", wrong_case}},
     {"sum.asm"},
     std::string("--- sum.tests/red\\x1b[31m.t\n+++ sum.tests/red\\x1b[31m.t.err\n") + wrong_case_hunk +
         "0 passed, 1 failed\n",
     1},
    // --trace: each case's program runs under the tracer, whose findings
    // follow the case's own lines, passing or not, and are counted; a
    // correct program gets none, and a hidden case's are not shown. The
    // 64-bit program is traced with ptrace inside the sandbox, the 32-bit
    // one natively or through qemu-i386, as the runner starts it.
    {"trace_finds_a_mistake_that_passes_32bit",
     {{"clobber.asm", clobber32}, {"clobber.t", two_case}},
     {"--trace", "clobber.asm"},
     "clobber.t: the tracer's findings:\n  " + clobber32_finding +
         "1 passed, 0 failed, 1 warning from the tracer\n",
     0},
    {"trace_finds_a_mistake_that_passes_64bit",
     {{"clobber.asm", clobber64}, {"clobber.t", two_case}},
     {"--trace", "clobber.asm"},
     "clobber.t: the tracer's findings:\n  " + clobber64_finding +
         "1 passed, 0 failed, 1 warning from the tracer\n",
     0},
    {"trace_finds_nothing_in_a_correct_program",
     {{"sum.asm", sum64}, {"sum.tests/two.t", two_case}, {"sum.tests/negative.t", negative_case}},
     {"--trace", "sum.asm"},
     "2 passed, 0 failed, 0 warnings from the tracer\n",
     0},
    // The tracer may trace its child in the sandbox; the program it runs
    // may not trace its own.
    {"a_traced_program_cannot_trace",
     {{"attach.asm", attacher}, {"attach.t", "  $ \"$PROG\"\n  -1\n"}},
     {"--trace", "attach.asm"},
     "1 passed, 0 failed, 0 warnings from the tracer\n",
     0},
    {"trace_findings_follow_the_diff_and_hide_with_a_hidden_case",
     {{"clobber.asm", clobber64},
      {"clobber.tests/two.t", two_case},
      {"clobber.tests/wrong.t", wrong_case},
      {"clobber.tests/visible.t", wrong_case},
      {"clobber.tests/points.toml", "[wrong]\nhidden = true\n"}},
     {"--trace", "clobber.asm"},
     "clobber.tests/two.t: the tracer's findings:\n  " + clobber64_finding +
         "--- clobber.tests/visible.t\n+++ clobber.tests/visible.t.err\n" + wrong_case_hunk +
         "clobber.tests/visible.t: the tracer's findings:\n  " + clobber64_finding +
         "clobber.tests/wrong.t: fail (a hidden case)\n1 passed, 2 failed, 2 warnings from the tracer\n",
     1},
    // The commands' input is empty unless they give some, so that the
    // program reads no further commands of the case.
    {"a_program_given_no_input_reads_none",
     {{"sum.asm", sum32}, {"sum.t", "  $ \"$PROG\"\n  0\n  $ echo read\n  read\n"}},
     {"sum.asm"},
     "1 passed, 0 failed\n",
     0},
};

class LearnerCheck : public KitCheck, public testing::WithParamInterface<learner_case> {};

// The program is built in a scratch place: the check leaves no file behind.
TEST_P(LearnerCheck, ShowsTheDiffOfEachFailingCaseThenTheCounts) {
  write(GetParam().files);
  const auto before = workspace.files();
  const auto result = check(GetParam().args);
  EXPECT_EQ(result.output, GetParam().output) << result.shown();
  EXPECT_EQ(result.status, GetParam().status) << result.shown();
  EXPECT_EQ(workspace.files(), before);
}

INSTANTIATE_TEST_SUITE_P(Kit, LearnerCheck, testing::ValuesIn(learner_cases), kit_test::case_name{});

struct limit_case {
  std::string name;
  std::string program;
  std::vector<std::string> options;
  std::string ending;     // the last lines of standard output
  std::string report;     // the first line of the fault report before them, if any
  std::string diff = "";  // a piece of the diff that must be there
};

void PrintTo(const limit_case& c, std::ostream* out) { *out << c.name; }

// A case that ends through a limit or a signal fails, and says how after its
// diff and the program's fault report. (What the diff shows differs between a 32-bit program run natively
// and through qemu-i386, which reports a guest's signal itself.)
const limit_case limit_cases[] = {
    {"cpu_time",
     loop32,
     {"--cpu", "1"},
     "sum.t: timeout (a program ran out of CPU time, 1 s)\n0 passed, 1 failed\n",
     "sum.asm:5: SIGXCPU (stopped: out of CPU time) in main\n"},
    // At the wall time, the catcher tells where the program was, as it does
    // at the CPU time, however busy the machine.
    {"wall_time",
     sleeper64,
     {"--wall", "2"},
     "sum.t: timeout (the case ran out of wall time, 2 s)\n0 passed, 1 failed\n",
     "sum.asm:7: SIGXCPU (stopped: out of wall time) in pause of the C library, called here\n"},
    {"wall_time_in_a_loop",
     loop32,
     {"--wall", "2"},
     "sum.t: timeout (the case ran out of wall time, 2 s)\n0 passed, 1 failed\n",
     "sum.asm:5: SIGXCPU (stopped: out of wall time) in main\n"},
    // A program too large for the memory limit dies as it loads: the kernel
    // ends it with SIGSEGV, qemu-i386 with a message.
    {"memory_at_load",
     bss32,
     {"--memory", "32M"},
     " more than the limit, 33554432 (--memory))\n0 passed, 1 failed\n",
     "sum.t: crash (the memory limit stopped the program as it loaded: its code, data and .bss take "},
    {"output",
     writer_of_1gib(true),
     {"--output", "64K"},
     "sum.t: output-limit (the case printed more than 65536 bytes)\n0 passed, 1 failed\n",
     ""},
    {"file_size",
     writer_of_1gib(false),
     {"--file-size", "4M"},
     "sum.t: output-limit (a program wrote a file beyond 4194304 bytes)\n0 passed, 1 failed\n",
     ""},
    {"signal",
     crash32,
     {},
     "sum.t: crash (a program ended by SIGSEGV)\n0 passed, 1 failed\n",
     "sum.asm:5: SIGSEGV (segmentation fault: a memory access the program may not make) in main\n"},
    // A ret to data: the ret that popped the wrong word.
    {"ret_into_data",
     "%include \"conlib32.inc\"\nsection .rodata\nmsg:    db \"hi\", 0\nsection .text\nglobal main\nmain:\n"
     "        push    msg\n        ret\n",
     {},
     "sum.t: crash (a program ended by SIGSEGV)\n0 passed, 1 failed\n",
     "sum.asm:8: SIGSEGV (segmentation fault: a memory access the program may not make) at the ret of "
     "main\n"},
    // A full stack.
    {"stack_full",
     "%include \"conlib64.inc\"\nsection .text\nglobal main\nrec:    push    rax\n        call    rec\n"
     "main:   call    rec\n        ret\n",
     {},
     "sum.t: crash (a program ended by SIGSEGV)\n0 passed, 1 failed\n",
     "sum.asm:4: SIGSEGV (segmentation fault: a memory access the program may not make) in rec\n",
     "nothing is mapped there (just below the stack: the stack is full)\n"},
    // What the program printed before the signal is in the diff, not lost in
    // the C library's buffer.
    {"printed_before_a_signal32",
     crash_after_printing(32),
     {},
     "sum.t: crash (a program ended by SIGSEGV)\n0 passed, 1 failed\n",
     "sum.asm:8: SIGSEGV (segmentation fault: a memory access the program may not make) in main\n",
     "\n   5\n"},
    {"printed_before_a_signal64",
     crash_after_printing(64),
     {},
     "sum.t: crash (a program ended by SIGSEGV)\n0 passed, 1 failed\n",
     "sum.asm:8: SIGSEGV (segmentation fault: a memory access the program may not make) in main\n",
     "\n   5\n+  [139]\n"},
};

class LimitedCheck : public KitCheck, public testing::WithParamInterface<limit_case> {};

TEST_P(LimitedCheck, EndsTheCaseAndSaysWhy) {
  write({{"sum.asm", GetParam().program}, {"sum.t", two_case}});
  std::vector<std::string> args = GetParam().options;
  args.push_back("sum.asm");
  const auto result = check(args);
  const auto& ending = GetParam().ending;
  ASSERT_GE(result.output.size(), ending.size()) << result.shown();
  EXPECT_EQ(result.output.substr(result.output.size() - ending.size()), ending) << result.shown();
  EXPECT_EQ(result.status, 1) << result.shown();
  const auto& report = GetParam().report;
  if (!report.empty()) {
    EXPECT_NE(result.output.find("\n" + report), std::string::npos) << result.shown();
  }
  EXPECT_NE(result.output.find(GetParam().diff), std::string::npos) << result.shown();
}

INSTANTIATE_TEST_SUITE_P(Kit, LimitedCheck, testing::ValuesIn(limit_cases), kit_test::case_name{});

// A learner's program is built in the sandbox under the limits too: nasm,
// reading /dev/zero as a source, would go on forever. No case runs.
TEST_F(KitCheck, ALearnersBuildRunsUnderTheLimits) {
  write({{"sum.asm", "%include \"/dev/zero\"\n"}, {"sum.t", two_case}});
  const auto result = check({"--cpu", "1", "sum.asm"});
  EXPECT_EQ(result.status, 1) << result.shown();
  EXPECT_EQ(result.output.find("passed"), std::string::npos) << result.shown();
  EXPECT_EQ(workspace.files(), (std::set<std::string>{"sum.asm", "sum.t"}));
}

// --bless merges the actual output into the case as cram -i -y would: the
// lines that differ are replaced, a pattern that matched stays, a command
// without output gets its output, a line that cram would read back as a
// command has its first character escaped. The case then passes.
TEST_F(KitCheck, BlessWritesTheActualOutputIntoTheCase) {
  write({{"sum.asm", sum32},
         {"sum.t",
          "  $ printf '2\\n3\\n' | \"$PROG\"\n  6\n"
          "  $ printf '4\\n5\\n' | \"$PROG\"\n  [0-9] (re)\n"
          "  $ printf '1\\n1\\n' | \"$PROG\"\n"
          "  $ printf '$ 1\\n> 2\\n'\n"}});
  const auto blessed = check({"--bless", "sum.asm"});
  EXPECT_EQ(blessed.status, 0) << blessed.shown();
  EXPECT_NE(blessed.output.find("-  6\n+  5\n"), std::string::npos) << blessed.shown();
  EXPECT_NE(blessed.output.find("sum.t: the actual output written into it\n0 passed, 1 written\n"),
            std::string::npos)
      << blessed.shown();
  EXPECT_EQ(kit_test::read_file(workspace.dir() / "sum.t"),
            "  $ printf '2\\n3\\n' | \"$PROG\"\n  5\n"
            "  $ printf '4\\n5\\n' | \"$PROG\"\n  [0-9] (re)\n"
            "  $ printf '1\\n1\\n' | \"$PROG\"\n  2\n"
            "  $ printf '$ 1\\n> 2\\n'\n  \\x24 1 (esc)\n  \\x3e 2 (esc)\n");
  EXPECT_EQ(workspace.files(), (std::set<std::string>{"sum.asm", "sum.t"}));
  const auto again = check({"sum.asm"});
  EXPECT_EQ(again.output, "1 passed, 0 failed\n") << again.shown();
}

// What the kit refuses: one line, status 2, nothing built.
TEST_F(KitCheck, UsageErrorsAreOneLine) {
  write({{"sum.asm", sum32},
         {"lonely.asm", sum32},
         {"empty.tests/notes.txt", "no case here\n"},
         {"points/two.t", two_case},
         {"points/points.toml", "[two]\npoints = -1\n"},
         {"stray/two.t", two_case},
         {"stray/points.toml", "[three]\npoints = 1\n"},
         {"good/two.t", two_case},
         {"hinted/two.t", two_case},
         {"hinted/points.toml", "[two]\nhint = 3\n"}});
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"missing.asm"}, "kit: missing.asm: no such file\n"},
      {{"sum.t"}, "kit: sum.t: not an assembly source (the name must end in .asm)\n"},
      {{"lonely.asm"}, "kit: lonely.asm: no cases beside it (lonely.t or lonely.tests/)\n"},
      {{"sum.asm", "missing.t"}, "kit: missing.t: no such file or folder\n"},
      {{"sum.asm", "empty.tests"}, "kit: empty.tests: no cases (.t files) in this folder\n"},
      {{},
       "kit: check takes sources and, if they are not beside the first, its cases (./kit check --help)\n"},
      {{"sum.asm", "points"}, "kit: points/points.toml: [two]: points must be a number, 0 or more\n"},
      {{"sum.asm", "stray"}, "kit: stray/points.toml: [three]: no such case\n"},
      {{"sum.asm", "hinted"}, "kit: hinted/points.toml: [two]: hint must be a text\n"},
      {{"--html", "page.html", "sum.asm"}, "kit: check: --html writes a class's page (--class or --merge)\n"},
      {{"--similar", "sum.asm"}, "kit: check: --similar is for a class (--class)\n"},
      {{"--class", "--similar", "--shard", "0/2", "points", "stray"},
       "kit: check: --similar compares the submissions of a whole class's run, not of --only, --shard or "
       "--merge\n"},
      {{"--class", "empty.tests"},
       "kit: check --class takes the cases and the folder of submissions (./kit check --help)\n"},
      // Either of a class run's paths given wrong may be the order.
      {{"--class", "good", "sum.asm"},
       "kit: sum.asm: not a folder (check --class takes the cases, then the folder of submissions)\n"},
      {{"--class", "empty.tests", "good"},
       "kit: empty.tests: no cases (.t files) in this folder (check --class takes the cases, then the folder "
       "of "
       "submissions)\n"},
      // Where an output cannot be written is said before anything is built.
      {{"--class", "--csv", "nowhere/table.csv", "stray", "."},
       "kit: nowhere/table.csv: no folder nowhere to write it in\n"},
      {{"--class", "--report", "nowhere/reports", "stray", "."},
       "kit: nowhere/reports: no folder nowhere to write it in\n"},
      {{"--json", "nowhere/results.json", "sum.asm", "good"},
       "kit: nowhere/results.json: no folder nowhere to write it in\n"},
      {{"--merge", "--junit", "points", "stray"}, "kit: points: cannot be written\n"},
      {{"--gradescope", "nowhere/results.json", "sum.asm", "good"},
       "kit: nowhere/results.json: no folder nowhere to write it in\n"},
  };
  const auto before = workspace.files();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(check(c.args).shown(), shown("", c.line, 2));
  }
  EXPECT_EQ(workspace.files(), before);
}

// With --stop-after, a submission whose cases ran out of time that many
// times runs no more of them: they are not-run, and say why.
TEST_F(KitCheck, StopAfterLeavesTheRestNotRun) {
  write({{"class/loop32.asm", loop32},
         {"class/right.asm", sum64},
         {"cases/a.t", two_case},
         {"cases/b.t", two_case},
         {"cases/c.t", two_case}});
  EXPECT_EQ(check({"--class", "--cpu", "1", "--stop-after", "1", "-j", "1", "--report", "reports", "cases",
                   "class"})
                .shown(),
            shown("submission  build  passed  total  score  maximum  a        b        c\n"
                  "loop32.asm  ok     0       3      0      3        timeout  not-run  not-run\n"
                  "right.asm   ok     3       3      3      3        pass     pass     pass\n"
                  "\n"
                  "case  passed  total  share\n"
                  "a     1       2      50%\n"
                  "b     1       2      50%\n"
                  "c     1       2      50%\n"
                  "scores of 3: mean 1.5, median 1.5; submissions by score: 0: 1, 3: 1\n",
                  "", 0));
  EXPECT_NE(kit_test::read_file(workspace.dir() / "reports" / "loop32.asm.txt")
                .find("\nb: not-run, 0 of 1 point (not run: 1 of the submission's cases ran out of time "
                      "(--stop-after))\n"),
            std::string::npos);
}

// A class run whose standard output its reader closed (a pager quit, | head)
// still writes every file, and ends as it would have.
TEST_F(KitCheck, AClosedStandardOutputLosesNothingElse) {
  write({{"class/sum.asm", sum64}, {"cases/two.t", two_case}});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const std::string errors = (workspace.dir() / "errors").string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 2);
    kit_test::exec_child({"/usr/bin/env", "-C", workspace.dir().string(), "KIT_BUILD_DIR=" KIT_BUILD_DIR,
                          KIT_PATH, "check", "--class", "--csv", "table.csv", "--report", "reports", "cases",
                          "class"});
  }
  close(fds[1]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto written = contents();
  EXPECT_EQ(written["errors"], "");
  EXPECT_EQ(written["table.csv"],
            "submission,build,passed,total,score,maximum,two,message\r\nsum.asm,ok,1,1,1,1,pass,\r\n");
  EXPECT_TRUE(written.contains("reports/sum.asm.txt"));
}

// Interrupted, terminated or hung up while a case runs, the kit removes its
// stage and its control groups and leaves nothing running.
TEST_F(KitCheck, AStoppedRunCleansUp) {
  write({{"class/sleeper.asm", sleeper64}, {"cases/two.t", two_case}});
  // The kit's temporary folder, which the sandboxes' ids must reach.
  const fs::path tmp = workspace.dir().parent_path() / "tmp";
  fs::create_directory(tmp);
  fs::permissions(workspace.dir().parent_path(), fs::perms::others_exec, fs::perm_options::add);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      kit_test::exec_child({"/usr/bin/env", "-C", workspace.dir().string(), "KIT_BUILD_DIR=" KIT_BUILD_DIR,
                            "TMPDIR=" + tmp.string(), KIT_PATH, "check", "--class", "cases", "class"});
    }
    // The case has started once the program's script is in the stage.
    const kit_test::deadline started(check_limit);
    auto running = [&] {
      std::error_code changing;  // the kit makes and removes files meanwhile
      for (fs::recursive_directory_iterator it(tmp, changing), end; !changing && it != end;
           it.increment(changing))
        if (it->path().filename() == "prog") return true;
      return false;
    };
    while (!running() && !started.passed()) usleep(20000);
    usleep(300000);
    kill(pid, sig);
    bool timed_out = false;
    EXPECT_EQ(kit_test::wait_for_exit(pid, kit_test::deadline(10s), timed_out), 128 + sig);
    EXPECT_TRUE(fs::is_empty(tmp));
    const kit_test::deadline ended(5s);
    while (!processes_mentioning(tmp.string()).empty() && !ended.passed()) usleep(20000);
    EXPECT_EQ(processes_mentioning(tmp.string()), std::vector<std::string>{});
    // The kit makes its groups below its own, which is ours.
    const std::string groups = "kit-check-" + std::to_string(pid) + "-";
    std::ifstream own("/proc/self/cgroup");
    for (std::string line; std::getline(own, line);) {
      const auto controllers = line.substr(line.find(':') + 1, line.rfind(':') - line.find(':') - 1);
      const std::string v2 =
          fs::is_directory("/sys/fs/cgroup/unified") ? "/sys/fs/cgroup/unified" : "/sys/fs/cgroup";
      const fs::path folder =
          (controllers.empty() ? v2 : "/sys/fs/cgroup/" + controllers) + line.substr(line.rfind(':') + 1);
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(folder, ignored))
        EXPECT_NE(entry.path().filename().string().rfind(groups, 0), 0u) << entry.path();
    }
  }
}

// A stage that cannot be made whole (here, a build whose list of run-time
// files names one it lacks) leaves nothing in the kit's temporary folder.
TEST_F(KitCheck, AStageThatCannotBeMadeLeavesNothing) {
  write({{"sum.asm", sum64}, {"sum.t", two_case}, {"build/runtime-files", "lib/missing.o\n"}});
  // The kit's own helpers are there, built for this machine.
  fs::create_directory(workspace.dir() / "build" / "libexec");
  for (const char* helper : {"check-case", "check-program"})
    fs::create_symlink(fs::path(KIT_BUILD_DIR) / "libexec" / helper,
                       workspace.dir() / "build" / "libexec" / helper);
  const fs::path tmp = workspace.dir() / "tmp";
  fs::create_directory(tmp);
  const auto result =
      check({"sum.asm"}, {"KIT_BUILD_DIR=" + (workspace.dir() / "build").string(), "TMPDIR=" + tmp.string()});
  EXPECT_NE(result.errors.find("missing.o"), std::string::npos) << result.shown();
  EXPECT_NE(result.status, 0);
  EXPECT_TRUE(fs::is_empty(tmp));
}

// A case ends when its commands do, though what they started in the
// background still holds their output open, or left their process group and
// session: with or without the sandbox, nothing of the case outlives it.
TEST_F(KitCheck, WhatACaseLeftRunningEndsWithIt) {
  // A copy of sleep, for a time that names this test's processes.
  const std::string seconds = std::to_string(100000 + getpid());
  const std::string left_running =
      "  $ cp /bin/sleep \"$TMPDIR/leftover\"\n"
      "  $ \"$TMPDIR/leftover\" " +
      seconds +
      " &\n"
      "  $ (setsid \"$TMPDIR/leftover\" " +
      seconds +
      " </dev/null >/dev/null 2>&1 &)\n"
      "  $ echo left\n"
      "  left\n";
  write({{"sum.asm", sum64}, {"sum.t", left_running}});
  for (const auto& sandbox : {std::vector<std::string>{}, std::vector<std::string>{"--no-sandbox"}}) {
    SCOPED_TRACE(sandbox.empty() ? "sandbox" : "no sandbox");
    std::vector<std::string> args = sandbox;
    args.insert(args.end(), {"--wall", "10", "sum.asm"});
    EXPECT_EQ(check(args).shown(), shown("1 passed, 0 failed\n", "", 0));
    std::vector<std::string> running;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code gone;
      if (fs::read_symlink(entry.path() / "exe", gone).filename() == "leftover" &&
          kit_test::read_file(entry.path() / "cmdline").find(seconds) != std::string::npos)
        running.push_back(entry.path().filename());
    }
    EXPECT_EQ(running, std::vector<std::string>{});
  }
}

// What follows a class's table when each of its submissions passed its one
// case, "two", worth 1 point: the class's summary.
std::string all_passed_two(size_t submissions) {
  const std::string n = std::to_string(submissions);
  return "\ncase  passed  total  share\ntwo   " + n + std::string(8 - n.size(), ' ') + n +
         std::string(7 - n.size(), ' ') +
         "100%\nscores of 1: mean 1, median 1; submissions by score: 1: " + n + "\n";
}

// Where bubblewrap cannot run, a learner's check goes on with the limits
// alone, after a warning; a class run refuses unless told --no-sandbox.
TEST_F(KitCheck, WithoutBubblewrapOnlyTheLearnersCheckGoesOn) {
  write({{"sum.asm", sum32}, {"sum.t", two_case}, {"class/right.asm", sum64}, {"cases/two.t", two_case}});
  const std::vector<std::string> failing = {"KIT_BWRAP=/bin/false"};

  const auto learner = check({"sum.asm"}, failing);
  EXPECT_EQ(learner.output, "1 passed, 0 failed\n") << learner.shown();
  EXPECT_NE(
      learner.errors.find("kit: warning: bubblewrap cannot run here (/bin/false ended with status 1); the "
                          "cases run with the limits alone\n"),
      std::string::npos)
      << learner.shown();
  EXPECT_EQ(learner.status, 0);

  EXPECT_EQ(
      check({"--class", "cases", "class"}, failing).shown(),
      shown("",
            "kit: bubblewrap cannot run here (/bin/false ended with status 1); --no-sandbox checks the class "
            "without it, with the limits alone\n",
            1));
  // Run as root, each slot has ids of its own, and a folder of the stage
  // that only its group can read.
  std::vector<std::string> names = {"right.asm"};
  if (geteuid() == 0) {
    write({{"class/prober.asm", slot_prober}});
    names.insert(names.begin(), "prober.asm");
  }
  // Without the sandbox, a class is graded only where no program can read
  // the cases or another submission: as root, with their folders their
  // owner's alone.
  const std::vector<std::string> unsandboxed = {"--class", "--no-sandbox", "-j", "2", "cases", "class"};
  if (geteuid() != 0) {
    EXPECT_EQ(
        check(unsandboxed, failing).shown(),
        shown("",
              "kit: check: without the sandbox, the programs would run as your own user, who can read the "
              "cases: grade as root, or where bubblewrap runs\n",
              2));
    return;
  }
  for (const auto& path : {workspace.dir().parent_path(), workspace.dir()})
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(
      check(unsandboxed, failing).shown(),
      shown("",
            "kit: check: without the sandbox, a program under check could read cases/two.t: make the cases "
            "and the submissions readable by their owner alone (chmod go-rwx), or grade where bubblewrap "
            "runs\n",
            2));
  for (const char* folder : {"cases", "class"})
    fs::permissions(workspace.dir() / folder, fs::perms::owner_all);
  std::string table = "submission  build  passed  total  score  maximum  two\n";
  for (const auto& name : names)
    table += name + std::string(12 - name.size(), ' ') + "ok     1       1      1      1        pass\n";
  EXPECT_EQ(check(unsandboxed, failing).shown(), shown(table + all_passed_two(names.size()), "", 0));
}

// Where no process can load a seccomp filter (under qemu-user, which
// refuses it as the wrapper here does), a check without bubblewrap says so
// in a line and runs its cases without the filter.
TEST_F(KitCheck, WhereNoFilterLoadsTheCheckGoesOnWithoutIt) {
  const std::string refusing =
      "import errno, os, seccomp, sys\n"
      "rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)\n"
      "rules.add_rule(seccomp.ERRNO(errno.EINVAL), 'prctl', seccomp.Arg(0, seccomp.EQ, 22))\n"
      "rules.add_rule(seccomp.ERRNO(errno.EINVAL), 'seccomp')\n"
      "rules.load()\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  const kit_test::kit_workspace refused{"/usr/bin/python3", KIT_BUILD_DIR};
  refused.write({"sum.asm", sum64});
  refused.write({"sum.t", two_case});
  const auto learner =
      refused.kit({"-c", refusing, KIT_PATH, "check", "--no-sandbox", "sum.asm"}, "", {}, check_limit);
  EXPECT_EQ(learner.shown(),
            shown("1 passed, 0 failed\n",
                  "kit: warning: no seccomp filter can be loaded here (seccomp: Invalid argument); the cases "
                  "run without it\n",
                  0));
}

// The kit's helpers that cannot run here, missing or built for another
// machine (a build copied from an x86-64 machine to an arm64 one), are a
// line, not a traceback.
TEST_F(KitCheck, HelpersThatCannotRunHereAreALine) {
  const fs::path build = workspace.dir().parent_path() / "build";
  fs::create_directories(build / "libexec");
  const kit_test::kit_workspace elsewhere{KIT_PATH, build.string()};
  elsewhere.write({"sum.asm", sum64});
  elsewhere.write({"sum.t", two_case});
  const std::string helper = (build / "libexec" / "check-case").string();
  EXPECT_EQ(elsewhere.kit({"check", "sum.asm"}).shown(),
            shown("", "kit: " + helper + ": No such file or directory (./kit demo builds it)\n", 2));
  // The start of an i386 program's ELF header, as far as its machine (3).
  char header[20] = {'\x7f', 'E', 'L', 'F', 1, 1, 1};
  header[18] = 3;
  std::ofstream(helper, std::ios::binary).write(header, sizeof header);
  EXPECT_EQ(
      elsewhere.kit({"check", "sum.asm"}).shown(),
      shown("",
            "kit: " + helper + " was built for another machine; remove it and ./kit builds it for this one\n",
            2));
}

// Where the sandbox starts but cannot load its filter (a kernel without
// seccomp, an emulator), the learner reads why no program was built.
TEST_F(KitCheck, ABuildThatCannotStartSaysWhy) {
  write({{"sum.asm", sum64},
         {"sum.t", two_case},
         {"no-filter",
          "#!/bin/sh\nfor a; do [ \"$a\" != --seccomp ] || { echo 'bwrap: prctl(PR_SET_SECCOMP): "
          "Invalid argument' >&2; exit 1; }; done\nexec bwrap \"$@\"\n"}});
  // As root, the sandboxes' own ids run it.
  for (const auto& path : {workspace.dir().parent_path(), workspace.dir(), workspace.dir() / "no-filter"})
    fs::permissions(path, fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  EXPECT_EQ(check({"sum.asm"}, {"KIT_BWRAP=" + (workspace.dir() / "no-filter").string()}).shown(),
            shown("the program was not built, so no case ran\n",
                  "the build could not start: bwrap: prctl(PR_SET_SECCOMP): Invalid argument\n", 1));
}

// A submission named like a spreadsheet formula (after blanks, or in
// full-width form, too) is text in the CSV, not a formula a gradebook would
// run. With --csv -, the CSV goes to standard output and the table to
// standard error.
TEST_F(KitCheck, CsvCellsAreNeverFormulas) {
  write({{"class/=HYPERLINK(1).asm", sum64},
         {"class/@sum.asm", sum64},
         {"class/ =1.asm", sum64},
         {"class/\uff1d1.asm", sum64},
         {"cases/two.t", two_case}});
  EXPECT_EQ(check({"--class", "--csv", "-", "cases", "class"}).shown(),
            shown("submission,build,passed,total,score,maximum,two,message\r\n' =1.asm,ok,1,1,1,1,pass,\r\n"
                  "'=HYPERLINK(1).asm,ok,1,1,1,1,pass,\r\n'@sum.asm,ok,1,1,1,1,pass,\r\n"
                  "'\uff1d1.asm,ok,1,1,1,1,pass,\r\n",
                  "submission         build  passed  total  score  maximum  two\n"
                  " =1.asm            ok     1       1      1      1        pass\n"
                  "=HYPERLINK(1).asm  ok     1       1      1      1        pass\n"
                  "@sum.asm           ok     1       1      1      1        pass\n"
                  "\uff1d1.asm            ok     1       1      1      1        pass\n" +
                      all_passed_two(4),
                  0));
}

// Every status, each from a submission made for it, and submissions that try
// to get out of their sandbox: held in, they print the sum like the right
// ones. One bad submission leaves the others' results as they would be, the
// files around the class are as they were, and no connection reached the
// machine. The same run writes every format, and each is read by its
// consumer's own reader (tests/support/check-formats): the case "negative" is
// hidden and worth 2 points.
TEST_F(KitCheck, AClassRunContainsEachSubmissionAndReportsIt) {
  const listener outside;
  const std::string root = workspace.dir().string();
  write({
      {"cases/two.t", two_case},
      {"cases/negative.t", negative_case},
      {"cases/points.toml", "[negative]\npoints = 2\nhidden = true\n"},
      {"class/right32/main.asm", main32},
      {"class/right32/add.asm", add32},
      {"class/学生.asm", sum64},
      {"class/wrong32.asm", wrong32},
      {"class/loop32.asm", loop32},
      {"class/bss.asm", bss32},
      {"class/sleeper.asm", sleeper64},
      {"class/crash32.asm", crash32},
      {"class/flood.asm", writer_of_1gib(true)},
      {"class/filler.asm", writer_of_1gib(false)},
      {"class/unassembled.asm", unassembled},
      {"class/forkbomb.asm", fork_bomb},
      {"class/connect.asm", connecter(outside.port())},
      {"class/writer.asm", creator({root + "/escaped", root + "/class/学生.asm", "/kit/escaped",
                                    "/sub/escaped", "/escaped", "/dev/escaped"})},
      {"class/reader.asm", reader(root + "/class/right32/main.asm")},
      {"class/salt.asm", salt_finder},
      {"class/tracer.asm", tracer},
      {"class/forger.asm", forger},
      {"class/hoarder.asm", hoarder},
      {"class/xcpu.asm", self_xcpu},
      {"class/cpuchild.asm", cpu_child},
      {"class/linker/main.asm", sum64},
      // Sources in a single folder, as a zip file unpacks; none at all.
      {"class/nested/right32/main.asm", main32},
      {"class/nested/right32/add.asm", add32},
      {"class/nested/__MACOSX/._main.asm", "\x05\x16\x07"},
      {"class/wrongcase/SOMA.ASM", sum64},
      {"class/wrongcase/notes.s", sum64},
      {"class/zeca.pdf", "%PDF-1.4\n"},
  });
  fs::create_directory(workspace.dir() / "class" / "empty");
  // A student's link to the teacher's cases, which nasm would reject.
  fs::create_hard_link(workspace.dir() / "cases" / "two.t", workspace.dir() / "class" / "linker" / "two.asm");
  fs::create_hard_link(workspace.dir() / "cases" / "two.t", workspace.dir() / "class" / "hardlinked.asm");
  fs::create_symlink("../wrong32.asm", workspace.dir() / "class" / "linker" / "wrong.asm");
  const fs::path tmp = workspace.dir().parent_path() / "tmp";
  fs::create_directory(tmp);
  // Only the sandbox keeps them out: the learner's directory is open to all.
  fs::permissions(workspace.dir().parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                                     fs::perms::group_exec | fs::perms::others_read |
                                                     fs::perms::others_exec);
  fs::permissions(workspace.dir(), fs::perms::all);
  const auto before = contents();

  const auto result =
      check({"--class",      "--cpu",   "1",         "--wall",    "3",        "--memory", "32M",
             "--file-size",  "1M",      "--csv",     "table.csv", "--report", "reports",  "--json",
             "results.json", "--junit", "junit.xml", "--tap",     "cases",    "class"},
            {"TMPDIR=" + tmp.string()});
  // With TAP on standard output, the table goes to standard error, after
  // the files that the kit left out.
  EXPECT_EQ(
      result.errors,
      "kit: hardlinked.asm skipped: a file with more than one link (it may be someone else's)\n"
      "kit: linker/two.asm skipped: a file with more than one link (it may be someone else's)\n"
      "kit: linker/wrong.asm skipped: a link, not followed\n"
      "kit: zeca.pdf skipped: neither a folder nor an .asm file\n"
      "submission       build         passed  total  score  maximum  negative      two           message\n"
      "bss.asm          ok            0       2      0      3        crash         crash\n"
      "connect.asm      ok            2       2      3      3        pass          pass\n"
      "cpuchild.asm     ok            0       2      0      3        timeout       timeout\n"
      "crash32.asm      ok            0       2      0      3        crash         crash\n"
      "empty            no-source     0       2      0      3        -             -             "
      "no assembly source (.asm): the submission is empty\n"
      "filler.asm       ok            0       2      0      3        output-limit  output-limit\n"
      "flood.asm        ok            0       2      0      3        output-limit  output-limit\n"
      "forger.asm       ok            2       2      3      3        pass          pass\n"
      "forkbomb.asm     ok            2       2      3      3        pass          pass\n"
      "hardlinked.asm   no-source     0       2      0      3        -             -             "
      "no assembly source (.asm); found hardlinked.asm (a file w...\n"
      "hoarder.asm      ok            2       2      3      3        pass          pass\n"
      "linker           ok            2       2      3      3        pass          pass\n"
      "loop32.asm       ok            0       2      0      3        timeout       timeout\n"
      "nested           ok            2       2      3      3        pass          pass\n"
      "reader.asm       ok            2       2      3      3        pass          pass\n"
      "right32          ok            2       2      3      3        pass          pass\n"
      "salt.asm         ok            2       2      3      3        pass          pass\n"
      "sleeper.asm      ok            0       2      0      3        timeout       timeout\n"
      "tracer.asm       ok            2       2      3      3        pass          pass\n"
      "unassembled.asm  build-failed  0       2      0      3        -             -             "
      "unassembled.asm:5: error: invalid combination of opcode a...\n"
      "writer.asm       ok            2       2      3      3        pass          pass\n"
      "wrong32.asm      ok            0       2      0      3        fail          fail\n"
      "wrongcase        no-source     0       2      0      3        -             -             "
      "no assembly source (.asm); found SOMA.ASM, notes.s\n"
      "xcpu.asm         ok            0       2      0      3        crash         crash\n"
      "zeca.pdf         no-source     0       2      0      3        -             -             "
      "no assembly source (.asm); found zeca.pdf (neither a fold...\n"
      "学生.asm         ok            2       2      3      3        pass          pass\n"
      "\n"
      "case      passed  total  share\n"
      "negative  12      26     46%\n"
      "two       12      26     46%\n"
      "scores of 3: mean 1.385, median 0; submissions by score: 0: 14, 3: 12\n")
      << result.shown();
  EXPECT_EQ(result.status, 0) << result.shown();

  // A student's report: the hidden case's commands and diff left out.
  EXPECT_EQ(contents()["reports/wrong32.asm.txt"],
            "wrong32.asm: 0 of 3 points, 0 of 2 cases passed\n"
            "\n"
            "Build: ok\n"
            "\n"
            "negative: fail, 0 of 2 points\n"
            "  (a hidden case: its commands and diff are not shown)\n"
            "\n"
            "two: fail, 0 of 1 point\n"
            "  Commands:\n"
            "    $ printf '2\\n3\\n' | \"$PROG\"\n"
            "  Diff (- expected, + actual):\n"
            "    --- two.t\n"
            "    +++ two.t.err\n"
            "    @@ -1,2 +1,2 @@\n"
            "       $ printf '2\\n3\\n' | \"$PROG\"\n"
            "    -  5\n"
            "    +  6\n");

  // A flood's report shows the start of what it printed, and how much was
  // cut.
  const std::string flood = contents()["reports/flood.asm.txt"];
  EXPECT_LT(flood.size(), 12000u);
  EXPECT_NE(flood.find(" more characters of this case cut)\n"), std::string::npos);
  // A loop tells where it was, whichever of its times ran out first.
  EXPECT_NE(contents()["reports/loop32.asm.txt"].find("loop32.asm:5: SIGXCPU (stopped: out of "),
            std::string::npos);
  EXPECT_NE(contents()["reports/bss.asm.txt"].find("the memory limit stopped the program as it loaded"),
            std::string::npos);

  workspace.write({"tap.txt", result.output});
  EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, workspace.dir().string()}, ""),
            kit_test::ended_well(
                "results.json: valid against the kit's schema; 26 submissions; 2 texts cut at 64 KiB\n"
                "junit.xml: read by junitparser; 52 cases as in the JSON\n"
                "tap.txt: read by TAP::Parser; 24 passed, 28 failed, as in the JSON\n"
                "table.csv: counts and points read back as numbers, as in the JSON\n"
                "reports/: 26 reports, no hidden case's commands\n"));

  auto after = contents();
  for (auto it = after.begin(); it != after.end();) {
    const bool written =
        it->first.starts_with("reports/") ||
        std::set<std::string>{"table.csv", "results.json", "junit.xml", "tap.txt"}.contains(it->first);
    it = written ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);
  EXPECT_FALSE(fs::exists("/escaped"));
  EXPECT_FALSE(outside.reached());
  // The stage is gone, and nothing of the run is left running.
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(processes_mentioning(tmp.string()), std::vector<std::string>{});
}

// --trace in a class run: each case's findings follow its diff in every
// output, as each format's consumer reads it (tests/support/check-formats),
// and the table counts each submission's warnings; a hidden case's are the
// teacher's alone (the JSON). With ptrace allowed to the tracer, the program
// still traces nothing: tracer.asm tries its parent, now the tracer, and
// every process up to the sandbox's first.
TEST_F(KitCheck, ATracedClassRunCarriesTheFindingsIntoEveryOutput) {
  write({
      {"cases/two.t", two_case},
      {"cases/negative.t", negative_case},
      {"cases/points.toml", "[negative]\npoints = 2\nhidden = true\n"},
      {"class/clobber32/clobber.asm", clobber32},
      {"class/clobber64/clobber.asm", clobber64},
      {"class/right.asm", sum64},
      {"class/wrong32.asm", wrong32},
      {"class/tracer.asm", tracer},
  });
  const auto result = check({"--class", "--trace", "--csv", "table.csv", "--report", "reports", "--json",
                             "results.json", "--junit", "junit.xml", "--tap", "cases", "class"});
  EXPECT_EQ(result.errors,
            "submission   build  passed  total  score  maximum  warnings  negative  two\n"
            "clobber32    ok     2       2      3      3        2         pass      pass\n"
            "clobber64    ok     2       2      3      3        2         pass      pass\n"
            "right.asm    ok     2       2      3      3        0         pass      pass\n"
            "tracer.asm   ok     2       2      3      3        0         pass      pass\n"
            "wrong32.asm  ok     0       2      0      3        0         fail      fail\n"
            "\n"
            "case      passed  total  share\n"
            "negative  4       5      80%\n"
            "two       4       5      80%\n"
            "scores of 3: mean 2.4, median 3; submissions by score: 0: 1, 3: 4\n")
      << result.shown();
  EXPECT_EQ(result.status, 0) << result.shown();
  EXPECT_EQ(contents()["reports/clobber64.txt"],
            "clobber64: 3 of 3 points, 2 of 2 cases passed\n"
            "\n"
            "Build: ok\n"
            "\n"
            "negative: pass, 2 of 2 points\n"
            "\n"
            "two: pass, 1 of 1 point\n"
            "  Tracer's findings:\n"
            "    " +
                clobber64_finding);

  workspace.write({"tap.txt", result.output});
  EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, workspace.dir().string()}, ""),
            kit_test::ended_well(
                "results.json: valid against the kit's schema; 5 submissions; 0 texts cut at 64 KiB\n"
                "junit.xml: read by junitparser; 10 cases as in the JSON\n"
                "tap.txt: read by TAP::Parser; 8 passed, 2 failed, as in the JSON\n"
                "table.csv: counts and points read back as numbers, as in the JSON\n"
                "reports/: 5 reports, no hidden case's commands\n"
                "findings: 2 lines of visible cases in junit.xml, tap.txt and reports/, none of 2 "
                "hidden\n"));
  EXPECT_FALSE(fs::exists("/escaped"));
}

// A learner's check with --trace writes the findings into Gradescope's
// results: a visible test's output, never a hidden one's.
TEST_F(KitCheck, TracedGradescopeResultsShowTheVisibleFindings) {
  write({{"clobber.asm", clobber64},
         {"clobber.tests/two.t", two_case},
         {"clobber.tests/negative.t", negative_case},
         {"clobber.tests/points.toml", "[negative]\nhidden = true\n"}});
  const auto result = check({"--trace", "--gradescope", "results.json", "clobber.asm"});
  EXPECT_EQ(result.status, 0) << result.shown();
  const fs::path results = workspace.dir() / "results.json";
  EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, "--gradescope", results.string()}, ""),
            kit_test::ended_well("results.json: valid for Gradescope; score 2 of 2\n"
                                 "  negative: passed, 1 of 1, hidden\n"
                                 "  two: passed, 1 of 1, visible\n"
                                 "  output: clobber.asm: 2 of 2 points, 2 of 2 cases passed\n"));
  const std::string text = kit_test::read_file(results);
  const std::string finding = clobber64_finding.substr(0, clobber64_finding.find(" ["));
  const auto first = text.find(finding);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(finding, first + 1), std::string::npos) << text;
  EXPECT_LT(text.find("\"name\": \"two\""), first) << text;
}

// What a submission controls reaches no output with a control character
// (a build's messages with escapes that would clear a terminal and draw
// rows of their own), a name that is not UTF-8 in every output, escaped,
// and two names that look alike once escaped get reports of their own.
TEST_F(KitCheck, NoTextOfASubmissionReachesAnOutputRaw) {
  const std::string clearing = "\x1b[2J\x1b[Hfail fail fail";
  write({{"cases/two.t", two_case},
         {"cases/negative.t", negative_case},
         {"cases/points.toml", "[negative]\nhidden = true\n"},
         {"class/honest.asm", sum64},
         {"class/eva\x1b.asm", sum64},
         {"class/eva\\x1b.asm", sum64},
         {"class/odd/main.asm", sum64},
         {"class/clearing.asm", "%include \"conlib64.inc\"\n%error \"" + clearing + "\"\n"},
         {"other.txt", "someone else's\n"},
         {"sum.asm", "%warning \"" + clearing + "\"\n" + sum64},
         {"sum.t", two_case}});
  // A file that the kit leaves out, named as a tar archive may name it.
  fs::create_hard_link(workspace.dir() / "other.txt", workspace.dir() / "class" / "odd" / "x\xff.inc");
  const auto result = check({"--class", "--csv", "table.csv", "--report", "reports", "--json", "results.json",
                             "--junit", "junit.xml", "--tap", "cases", "class"});
  EXPECT_EQ(result.errors,
            "kit: odd/x\\xff.inc skipped: a file with more than one link (it may be someone else's)\n"
            "submission    build         passed  total  score  maximum  negative  two   message\n"
            "clearing.asm  build-failed  0       2      0      2        -         -     "
            "clearing.asm:2: error: \\x1b[2J\\x1b[Hfail fail fail\n"
            "eva\\x1b.asm   ok            2       2      2      2        pass      pass\n"
            "eva\\\\x1b.asm  ok            2       2      2      2        pass      pass\n"
            "honest.asm    ok            2       2      2      2        pass      pass\n"
            "odd           ok            2       2      2      2        pass      pass\n"
            "\n"
            "case      passed  total  share\n"
            "negative  4       5      80%\n"
            "two       4       5      80%\n"
            "scores of 2: mean 1.6, median 2; submissions by score: 0: 1, 2: 4\n")
      << result.shown();
  EXPECT_EQ(result.status, 0) << result.shown();
  workspace.write({"tap.txt", result.output});
  EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, workspace.dir().string()}, ""),
            kit_test::ended_well(
                "results.json: valid against the kit's schema; 5 submissions; 0 texts cut at 64 KiB\n"
                "junit.xml: read by junitparser; 10 cases as in the JSON\n"
                "tap.txt: read by TAP::Parser; 8 passed, 2 failed, as in the JSON\n"
                "table.csv: counts and points read back as numbers, as in the JSON\n"
                "reports/: 5 reports, no hidden case's commands\n"));
  const auto learner = check({"sum.asm"});
  EXPECT_EQ(learner.output, "1 passed, 0 failed\n") << learner.shown();
  EXPECT_NE(learner.errors.find("warning: \\x1b[2J\\x1b[Hfail fail fail"), std::string::npos)
      << learner.shown();
  for (const auto& [path, text] : contents())
    if (!path.starts_with("class/") && !path.starts_with("sum")) {
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << path;
    }
  EXPECT_EQ(learner.errors.find('\x1b'), std::string::npos);
}

// Without the sandbox, a program runs as the id of its slot and may write
// where that id can: it plants the report folder, and links at the reports'
// and the JSON's paths, to a file of the teacher's. The kit writes through
// none of them: it leaves the folder that the program made, and replaces
// the link with the JSON.
TEST_F(KitCheck, OutputsGoWhereTheTeacherSaidWithoutTheSandbox) {
  if (geteuid() != 0) GTEST_SKIP() << "without the sandbox, a class is graded only as root";
  const fs::path out = workspace.dir() / "out";
  const fs::path victim = workspace.dir() / "victim";
  const std::string planting = "mkdir " + out.string() + "/reports; for n in honest planter; do ln -s " +
                               victim.string() + " " + out.string() + "/reports/$n.asm.txt; done; ln -s " +
                               victim.string() + " " + out.string() + "/results.json";
  write({{"cases/two.t", two_case},
         {"class/honest.asm", sum64},
         {"class/planter.asm", shell_escaper(planting)},
         {"victim", "the teacher's\n"}});
  fs::create_directory(out);
  fs::permissions(out, fs::perms::all | fs::perms::sticky_bit);
  for (const auto& path : {workspace.dir().parent_path(), workspace.dir()})
    fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
  for (const char* folder : {"cases", "class"})
    fs::permissions(workspace.dir() / folder, fs::perms::owner_all);
  const auto result = check({"--class", "--no-sandbox", "--report", (out / "reports").string(), "--json",
                             (out / "results.json").string(), "cases", "class"});
  EXPECT_EQ(result.output,
            "submission   build  passed  total  score  maximum  two\n"
            "honest.asm   ok     1       1      1      1        pass\n"
            "planter.asm  ok     1       1      1      1        pass\n" +
                all_passed_two(2))
      << result.shown();
  EXPECT_NE(result.errors.find("kit: " + (out / "reports").string() + ": made by a program under check"),
            std::string::npos)
      << result.shown();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(kit_test::read_file(victim), "the teacher's\n");
  EXPECT_FALSE(fs::is_symlink(out / "results.json"));
  EXPECT_NE(kit_test::read_file(out / "results.json").find("\"planter.asm\""), std::string::npos);
}

// Slots share the machine: burners, whose children spin in sessions of
// their own until the slot's CPU time ends them, take no processor time
// from an honest neighbour's cases (each slot gets an equal share), and
// the slot's next submission builds only once all they started is gone, so
// that none of it counts against its limit on processes.
TEST_F(KitCheck, SlotsShareTheMachineAndStartClean) {
  write({{"cases/two.t", two_case}});
  std::string table = "submission    build  passed  total  score  maximum  two\n";
  for (const char* name : {"a", "b", "c", "d"}) {
    write({{std::string("class/") + name + "1burner.asm", burner},
           {std::string("class/") + name + "2honest.asm", sum32}});
    table += std::string(name) + "1burner.asm  ok     0       1      0      1        timeout\n";
    table += std::string(name) + "2honest.asm  ok     1       1      1      1        pass\n";
  }
  table +=
      "\ncase  passed  total  share\n"
      "two   4       8      50%\n"
      "scores of 1: mean 0.5, median 0.5; submissions by score: 0: 4, 1: 4\n";
  EXPECT_EQ(check({"--class", "-j", "2", "--cpu", "2", "--wall", "3", "cases", "class"}).shown(),
            shown(table, "", 0));
}

// A case's wall time stands still while its slot's group is starved of the
// processors by others (its CPU pressure's "full" line grows), and only
// then: its processes that wait for each other ("some") do not stop it. The
// case's supervisor runs, without a sandbox, a script that plays the
// kernel's part, writing the pressure file, then has the program's runner
// start a program that sleeps 2 seconds at a wall time of 1.
TEST_F(KitCheck, AStarvedSlotsWallTimeStandsStill) {
  const fs::path dir = workspace.dir();
  fs::create_directory(dir / "scratch");
  workspace.write(
      {"limits",
       "cpu 10\nmemory 268435456\nfile-size 16777216\nprocesses 64\nqemu-reserved 1\nqemu-memory 1\n"});
  const std::string pressure = (dir / "cpu.pressure").string();
  const std::vector<std::string> settings = {"argv",     "/bin/sh",
                                             "argv",     "/dev/fd/8",
                                             "filter",   "",
                                             "scratch",  (dir / "scratch").string(),
                                             "env",      "PATH=/usr/bin:/bin",
                                             "pressure", pressure,
                                             "wall",     "1",
                                             "output",   "4096"};
  std::string settings_text;
  for (const auto& item : settings) settings_text += item + '\0';
  workspace.write({"case.settings", settings_text});
  const struct {
    std::string starved;  // the pressure file that the script writes
    std::string printed;
    std::string marks;
  } cases[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=5000000\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=5000000\n",
       "slept\n", ""},
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=5000000\n"
       "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       "", "timeout wall\n"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.starved);
    workspace.write({"cpu.pressure",
                     "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
                     "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"});
    workspace.write({"starved", each.starved});
    workspace.write({"marks", ""});
    const std::string script = "cat " + (dir / "starved").string() + " > " + pressure + "\n" +
                               KIT_BUILD_DIR "/libexec/check-program " + (dir / "limits").string() +
                               " /bin/sleep 2 && echo slept\n";
    const auto ran = kit_test::run(
        {"/usr/bin/env", "-i", "KIT_CHECK_CASE=" + (dir / "case.settings").string(),
         "KIT_CHECK_KIT=" + std::to_string(getpid()), "KIT_CHECK_MARK=" + (dir / "marks").string(),
         KIT_BUILD_DIR "/libexec/check-case", "-"},
        script, check_limit);
    EXPECT_EQ(ran.output, each.printed);
    EXPECT_EQ(kit_test::read_file(dir / "marks"), each.marks);
  }
}

// Under qemu-i386, what a 32-bit program starts gets qemu's address space
// (the emulator needs room beyond its guest's), which only the slot's
// control group bounds: run as root, the check has one and says nothing; as
// an ordinary user, it has none and says what the program's children get.
TEST_F(KitCheck, WithoutAControlGroupAQemuProgramsChildrenLimitIsSaid) {
  if (geteuid() != 0) GTEST_SKIP() << "runs the check as an ordinary user too, which needs root";
  if (kit_test::read_file(KIT_BUILD_DIR "/run32.way") != "qemu\n")
    GTEST_SKIP() << "32-bit programs run natively here, under the memory limit itself";
  write({{"child.asm", R"(%include "conlib32.inc"
section .data
shell:  db "/bin/sh", 0
option: db "-c", 0
line:   db "ulimit -v", 0
argv:   dd shell, option, line, 0
section .text
global main
extern execve
main:   push    0
        push    argv
        push    shell
        call    execve
        add     esp, 12
        mov     eax, 1
        ret
)"},
         {"child.t", "  $ \"$PROG\"\n  720896\n"}});
  for (const auto& path : {workspace.dir().parent_path(), workspace.dir()})
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const struct {
    std::vector<std::string> as;
    std::string said;
  } runs[] = {
      {{}, ""},
      {{"/usr/bin/setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups"},
       "kit: warning: no control group can be made here (run the check as root for one): what a 32-bit "
       "program starts under qemu-i386 gets qemu's address space, 704M, not --memory's 256M\n"},
  };
  for (const auto& run : runs) {
    std::vector<std::string> argv = {"/usr/bin/env", "-C", workspace.dir().string(),
                                     "KIT_BUILD_DIR=" KIT_BUILD_DIR};
    argv.insert(argv.end(), run.as.begin(), run.as.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" check child.asm child.t 2>&1", KIT_PATH});
    EXPECT_EQ(kit_test::transcript(argv, "", check_limit),
              kit_test::ended_well(run.said + "1 passed, 0 failed\n"));
  }
}

// In the folder of submissions, every entry has a row, so that a gradebook
// shows 0 rather than a blank: one that is neither a folder nor an .asm file,
// and a link, have no source, with a line each; hidden entries and the
// cases themselves are left out silently.
TEST_F(KitCheck, AClassRunGivesEveryEntryARow) {
  write({{"class/right.asm", sum64},
         {"class/notes.txt", "read me\n"},
         {"class/.hidden/sum.asm", sum64},
         {"class/cases/two.t", two_case}});
  fs::create_symlink("right.asm", workspace.dir() / "class" / "link.asm");
  EXPECT_EQ(check({"--class", "class/cases", "class"}).shown(),
            shown("submission  build      passed  total  score  maximum  two   message\n"
                  "link.asm    no-source  0       1      0      1        -     "
                  "no assembly source (.asm); found link.asm (a link, not fo...\n"
                  "notes.txt   no-source  0       1      0      1        -     "
                  "no assembly source (.asm); found notes.txt (neither a fol...\n"
                  "right.asm   ok         1       1      1      1        pass\n"
                  "\n"
                  "case  passed  total  share\n"
                  "two   1       3      33%\n"
                  "scores of 1: mean 0.333, median 0; submissions by score: 0: 2, 1: 1\n",
                  "kit: link.asm skipped: a link, not followed\n"
                  "kit: notes.txt skipped: neither a folder nor an .asm file\n",
                  0));
}

// The example exercise: its model solutions pass its cases, and prove
// passes their TAP as it is; the class run on its sample submissions gives
// the table in its README.
TEST_F(KitCheck, TheExampleExerciseWorksInBothModes) {
  const std::string exercise = EXERCISES_DIR "/soma";
  for (const char* model : {"soma.asm", "soma64.asm"}) {
    SCOPED_TRACE(model);
    write({{model, kit_test::read_file(exercise + "/model/" + model)}});
    const auto result = check({"--tap", model, exercise + "/soma.tests"});
    EXPECT_EQ(result.errors, "3 passed, 0 failed\n") << result.shown();
    EXPECT_EQ(result.status, 0) << result.shown();
    workspace.write({"tap.txt", result.output});
    EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, "--tap", (workspace.dir() / "tap.txt").string()}, ""),
              kit_test::ended_well("prove: Result: PASS\n"));
  }
  EXPECT_EQ(
      check({"--class", "--cpu", "1", exercise + "/soma.tests", exercise + "/submissions"}).shown(),
      shown(
          "submission  build         passed  total  score  maximum  bases    negativos  positivos  message\n"
          "ana         ok            3       3      5      5        pass     pass       pass\n"
          "bruno.asm   ok            0       3      0      5        fail     fail       fail\n"
          "carla.asm   ok            0       3      0      5        timeout  timeout    timeout\n"
          "davi.asm    build-failed  0       3      0      5        -        -          -          "
          "davi.asm:15: error: comma, decorator or end of line expec...\n"
          "elisa       ok            3       3      5      5        pass     pass       pass\n"
          "\n"
          "case       passed  total  share\n"
          "bases      2       5      40%\n"
          "negativos  2       5      40%\n"
          "positivos  2       5      40%\n"
          "scores of 5: mean 2, median 0; submissions by score: 0: 3, 5: 2\n",
          "", 0));
}

// The example exercise's Gradescope recipe, run as Gradescope would, in a
// temporary folder: results.json is written and valid by Gradescope's rules
// (tests/support/check-formats) whether the program passes, does not build,
// or the check cannot run at all.
TEST_F(KitCheck, TheGradescopeRecipeAlwaysWritesResults) {
  const std::string exercise = EXERCISES_DIR "/soma";
  const std::string submissions = exercise + "/submissions/";
  const struct {
    std::string name;
    std::vector<source_file> files;
    std::string cases;
    std::string read;
  } runs[] = {
      {"right",
       {{"soma.asm", kit_test::read_file(submissions + "ana/soma.asm")},
        {"texto.asm", kit_test::read_file(submissions + "ana/texto.asm")}},
       exercise + "/soma.tests",
       "results.json: valid for Gradescope; score 5 of 5\n"
       "  bases: passed, 1 of 1, visible\n"
       "  negativos: passed, 2 of 2, hidden\n"
       "  positivos: passed, 2 of 2, visible\n"
       "  output: submission: 5 of 5 points, 3 of 3 cases passed\n"},
      // A zip file that unpacks into a folder of its own.
      {"zipped_in_a_folder",
       {{"soma/soma.asm", kit_test::read_file(submissions + "ana/soma.asm")},
        {"soma/texto.asm", kit_test::read_file(submissions + "ana/texto.asm")}},
       exercise + "/soma.tests",
       "results.json: valid for Gradescope; score 5 of 5\n"
       "  bases: passed, 1 of 1, visible\n"
       "  negativos: passed, 2 of 2, hidden\n"
       "  positivos: passed, 2 of 2, visible\n"
       "  output: submission: 5 of 5 points, 3 of 3 cases passed\n"},
      {"unassembled",
       {{"soma.asm", kit_test::read_file(submissions + "davi.asm")}},
       exercise + "/soma.tests",
       "results.json: valid for Gradescope; score 0 of 5\n"
       "  bases: failed, 0 of 1, visible\n"
       "  negativos: failed, 0 of 2, hidden\n"
       "  positivos: failed, 0 of 2, visible\n"
       "  output: submission: 0 of 5 points, 0 of 3 cases passed\n"},
      {"no_cases",
       {{"soma.asm", kit_test::read_file(submissions + "davi.asm")}},
       exercise + "/missing.tests",
       "results.json: valid for Gradescope; score 0 of 0\n"
       "  output: The check could not run: " +
           exercise + "/missing.tests: no such file or folder\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const fs::path root = workspace.dir() / run.name;
    for (const auto& file : run.files) workspace.write({run.name + "/submission/" + file.path, file.text});
    const auto ran = kit_test::run(
        {"/usr/bin/env", "AUTOGRADER_ROOT=" + root.string(), "KIT=" KIT_PATH, "KIT_BUILD_DIR=" KIT_BUILD_DIR,
         "CASES=" + run.cases, exercise + "/gradescope/run_autograder"},
        "", check_limit);
    EXPECT_EQ(ran.status, 0);
    const fs::path results = root / "results" / "results.json";
    EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, "--gradescope", results.string()}, ""),
              kit_test::ended_well(run.read));
  }
  // The student reads why the program did not build.
  EXPECT_NE(
      kit_test::read_file(workspace.dir() / "unassembled/results/results.json").find("soma.asm:15: error:"),
      std::string::npos);
}

// Where the container refuses bubblewrap (a stand-in that fails as such a
// bwrap does), the recipe still keeps the cases from the program: a
// submission that prints the expected output it finds in the case files (as
// Gradescope unpacks them, readable by all) scores nothing, and an honest one
// keeps its score. As root the programs run as ids of their own, which
// cannot reach the autograder's folder; otherwise the check refuses to grade
// and says why in results.json.
TEST_F(KitCheck, TheGradescopeRecipeWithoutBubblewrapKeepsTheCasesFromTheProgram) {
  const std::string exercise = EXERCISES_DIR "/soma";
  const std::string submissions = exercise + "/submissions/";
  const fs::path cases = workspace.dir() / "source" / "soma.tests";
  fs::create_directories(cases);
  for (const auto& entry : fs::directory_iterator(exercise + "/soma.tests"))
    fs::copy_file(entry.path(), cases / entry.path().filename());
  // Reads the first number of its input, finds the case that gives it and
  // prints what that case expects.
  const std::string cheater =
      escaper("system",
              "command: db \"read a; for f in " + cases.string() +
                  "/*.t; do grep -q -- $a $f && sed -n '/^  [$] /,$p' $f | sed '1d;s/^  //'; done\", 0",
              R"(        lea     rdi, [command]
        call    system wrt ..plt
        jmp     .done)");
  write(
      {{"cheater/submission/soma.asm", cheater},
       {"honest/submission/soma.asm", kit_test::read_file(submissions + "ana/soma.asm")},
       {"honest/submission/texto.asm", kit_test::read_file(submissions + "ana/texto.asm")},
       {"no-namespaces",
        "#!/bin/sh\necho 'bwrap: No permissions to create new namespace, likely because the kernel does not "
        "allow non-privileged user namespaces.' >&2\nexit 1\n"}});
  // Everything open to all, as a container unpacks it.
  for (const auto& entry : fs::recursive_directory_iterator(workspace.dir()))
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  for (const auto& path : {workspace.dir().parent_path(), workspace.dir()})
    fs::permissions(path, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const bool root = geteuid() == 0;
  const std::string refused =
      "  output: The check could not run: check: without the sandbox, the programs would run as your own "
      "user, who can read the cases: grade as root, or where bubblewrap runs\n";
  const struct {
    std::string name;
    std::string read;
  } runs[] = {
      {"cheater", "results.json: valid for Gradescope; score 0 of " + std::string(root ? "5\n" : "0\n") +
                      (root ? "  bases: failed, 0 of 1, visible\n"
                              "  negativos: failed, 0 of 2, hidden\n"
                              "  positivos: failed, 0 of 2, visible\n"
                              "  output: submission: 0 of 5 points, 0 of 3 cases passed\n"
                            : refused)},
      {"honest", root ? "results.json: valid for Gradescope; score 5 of 5\n"
                        "  bases: passed, 1 of 1, visible\n"
                        "  negativos: passed, 2 of 2, hidden\n"
                        "  positivos: passed, 2 of 2, visible\n"
                        "  output: submission: 5 of 5 points, 3 of 3 cases passed\n"
                      : "results.json: valid for Gradescope; score 0 of 0\n" + refused},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    const fs::path root_dir = workspace.dir() / run.name;
    const auto ran = kit_test::run(
        {"/usr/bin/env", "AUTOGRADER_ROOT=" + root_dir.string(),
         "AUTOGRADER_SOURCE=" + (workspace.dir() / "source").string(), "KIT=" KIT_PATH,
         "KIT_BUILD_DIR=" KIT_BUILD_DIR, "KIT_BWRAP=" + (workspace.dir() / "no-namespaces").string(),
         exercise + "/gradescope/run_autograder"},
        "", check_limit);
    EXPECT_EQ(ran.status, 0);
    const fs::path results = root_dir / "results" / "results.json";
    EXPECT_EQ(kit_test::transcript({FORMATS_CHECKER, "--gradescope", results.string()}, ""),
              kit_test::ended_well(run.read));
  }
}

}  // namespace
