"""The sandbox's rules: everything a program under check can see and do, kept
apart from the code that stages and runs it.

Each build and each case runs in a bubblewrap sandbox of its own: new
namespaces, no capabilities, the system's programs read-only, the kit's
stage read-only and a scratch directory on tmpfs. As root, the kit runs each
sandbox as a user id of its own for each parallel slot (the limit on
processes does not hold user id 0), picked from ids that no account or
process uses. Everything in it runs under a seccomp filter, the limits of
rlimits() and, where the kit can make one, a control group of its slot
(kitcheck/cgroup.py); each run of a program under the tighter limits that
check-program (tools/runner) sets, from the file that limits_text writes."""
import errno
import os
import pwd
import random
import resource
import tempfile
from dataclasses import dataclass

# The descriptors on which the case's supervisor (tools/runner/check_case.cpp)
# hands bubblewrap the seccomp filter, and the case's commands their script
# (the shell reads it as /dev/fd/8).
FILTER_FD = 7
SCRIPT_FD = 8

MIB = 1 << 20


@dataclass(frozen=True)
class Limits:
    """The teacher's limits, for each run of a program (wall time and output:
    for each case), and for a submission: how many of its cases may run out
    of time before the rest are not run (None: all run)."""

    cpu: int
    wall: float
    memory: int
    file_size: int
    processes: int
    output: int
    stop_after: int | None = None

    @classmethod
    def of(cls, args):
        return cls(args.cpu, args.wall, args.memory, args.file_size, args.processes, args.output, args.stop_after)


# The room that qemu-i386 needs for itself, beyond its guest's address space.
QEMU_ROOM = 320 * MIB

# The wall time of a build, when the cases' is shorter: no build needs more,
# and a short wall time for cases must not fail builds on a busy machine.
BUILD_WALL = 60.0

# The user ids that the sandboxes run as when the kit runs as root.
SANDBOX_IDS = range(1_900_000_000, 2_000_000_000)

# The case's script, as the shell that runs it reads it.
SCRIPT = f"/dev/fd/{SCRIPT_FD}"

# The kit's helpers in a sandbox: the case's shell, the build's, and the
# program's runner (tools/runner/check_program.cpp, a path in the kit's build
# folder). The stage holds copies that the sandbox's user may run but not
# read: the kernel makes a process that runs a program it cannot read not
# dumpable, so that the program under check can neither trace it nor reach
# its memory or its descriptors through /proc (both need the same user id
# and a dumpable process).
HELPERS = {"sh": "/bin/sh", "bash": "/bin/bash", "check-program": "libexec/check-program"}
# ... and, in a check under the tracer (--trace), the tracer, which traces
# the program: the program must not be able to trace it back.
TRACER = {"kit-trace": "libexec/kit-trace"}

# Where a sandbox sees the kit's stage, the submission's program and its
# sources, and its scratch directory.
KIT, SUB, SOURCES, SCRATCH = "/kit", "/sub", "/submission", "/scratch"


# What the filter refuses (with EPERM), to every process of a sandbox, the
# case's shell, the kit's helpers and the program, 64-bit and 32-bit alike:
# reaching into another process (tracing it, reading or writing its memory,
# taking its descriptors, comparing them), memory that no limit on address
# space counts (memfd, SysV shared memory), and the kernel's facilities that
# a program has no use for here: user page faults, BPF, performance
# counters, the key store and io_uring.
REFUSED = [
    "ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd", "kcmp", "process_madvise",
    "memfd_create", "memfd_secret", "shmget", "shmat", "shmctl",
    "userfaultfd", "bpf", "perf_event_open", "keyctl", "add_key", "request_key",
    "io_uring_setup", "io_uring_enter", "io_uring_register",
]
# i386's ipc(2) multiplexes SysV IPC; its calls SHMAT and SHMGET are refused.
REFUSED_IPC_CALLS = (21, 23)


# What a sandbox's filter allows when its cases run under the kit's tracer
# (--trace): ptrace, for the tracer to trace its child. The tracer then loads
# the whole filter into that child before it starts the program (its
# --seccomp), so that the program and all it starts are refused ptrace as
# always; filters add up and none can be taken off.
TRACER_NEEDS = ("ptrace",)


def seccomp_filter(tracing=False):
    """The filter, as a BPF program that bubblewrap's --seccomp loads (and
    the case's supervisor, without a sandbox): libseccomp's, through Debian's
    python3-seccomp. tracing: the filter of the cases of a traced check,
    which allows what the tracer needs."""
    import seccomp

    refuse = seccomp.ERRNO(errno.EPERM)
    rules = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    rules.add_arch(seccomp.Arch.X86)
    for name in REFUSED:
        if not (tracing and name in TRACER_NEEDS):
            rules.add_rule(refuse, name)
    for call in REFUSED_IPC_CALLS:
        rules.add_rule(refuse, "ipc", seccomp.Arg(0, seccomp.MASKED_EQ, 0xFFFF, call))
    with tempfile.TemporaryFile() as f:
        rules.export_bpf(f)
        f.seek(0)
        return f.read()


def filter_problem(program):
    """None when a process here can load the seccomp filter (the BPF program
    `program`) as the case's supervisor does, else why not: qemu-user, an
    arm64 machine emulated on an x86-64 one, loads none. Tried in a child,
    which the filter then holds alone."""
    import ctypes

    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reader)
        libc = ctypes.CDLL(None, use_errno=True)
        pr_set_no_new_privs, pr_set_seccomp, seccomp_mode_filter = 38, 22, 2

        class SockFprog(ctypes.Structure):
            _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]

        fprog = SockFprog(len(program) // 8, program)
        if (
            libc.prctl(pr_set_no_new_privs, 1, 0, 0, 0) != 0
            or libc.prctl(pr_set_seccomp, seccomp_mode_filter, ctypes.byref(fprog), 0, 0) != 0
        ):
            os.write(writer, os.strerror(ctypes.get_errno()).encode())
        os._exit(0)
    os.close(writer)
    with os.fdopen(reader, "rb") as f:
        problem = f.read().decode()
    os.waitpid(pid, 0)
    return f"seccomp: {problem}" if problem else None


# What a sandbox holds in memory beyond the program's address space and its
# scratch directory: the case's shell and the program's runner.
ROOM = 64 * MIB

# Files open at once, in each process of a sandbox.
OPEN_FILES = 64


def qemu_reserved(limits):
    """The guest's address space under qemu-i386 (QEMU_RESERVED_VA, qemu's
    -R): the program is linked at 128 MiB; above it lie its heap, its
    mappings and its stack (16 MiB at least), within the memory limit."""
    return 128 * MIB + max(limits.memory, 32 * MIB)


def qemu_memory(limits):
    """The address space of qemu-i386: its guest's, and room for itself."""
    return qemu_reserved(limits) + QEMU_ROOM


def sandbox_memory(limits):
    """The memory of a sandbox as a whole (its control group's bound)."""
    return limits.memory + scratch_size(limits) + ROOM


def rlimits(limits, own_user, counted):
    """The limits of every process in a sandbox, the kit's helpers included
    (check-program lowers them for the program): CPU time (a second more
    where the slot's control group counts it, which check-program holds
    the program to), address space (what qemu-i386 may need), file size,
    open files, no core files, and, when the sandbox has a user id of its
    own, processes."""
    cpu = limits.cpu + 1 if counted else limits.cpu
    space = max(limits.memory, qemu_memory(limits))
    result = [
        (resource.RLIMIT_CPU, cpu, cpu + 1),
        (resource.RLIMIT_AS, space, space),
        (resource.RLIMIT_FSIZE, limits.file_size, limits.file_size),
        (resource.RLIMIT_NOFILE, OPEN_FILES, OPEN_FILES),
        (resource.RLIMIT_CORE, 0, 0),
    ]
    if own_user:
        result.append((resource.RLIMIT_NPROC, limits.processes, limits.processes))
    return result


def limits_text(limits):
    """The file of limits that check-program reads."""
    return (
        f"cpu {limits.cpu}\nmemory {limits.memory}\nfile-size {limits.file_size}\n"
        f"processes {limits.processes}\nqemu-reserved {qemu_reserved(limits)}\n"
        f"qemu-memory {qemu_memory(limits)}\n"
    )


def scratch_size(limits):
    """What a sandbox's scratch directory holds: four times the file size
    limit; a submission's files, together, may fill it and no more."""
    return 4 * limits.file_size


def system_binds():
    """The system's programs and libraries, read-only."""
    argv = ["--ro-bind", "/usr", "/usr"]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + name
        if os.path.islink(path):
            argv += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            argv += ["--ro-bind", path, path]
    return argv


def sandboxed(bwrap, limits, binds, command, filtered=True):
    """The command line that runs command in a sandbox that sees the binds
    ((source, target) pairs) read-only, under the filter that it reads from
    descriptor FILTER_FD (when filtered)."""
    argv = [bwrap, "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent"]
    if filtered:
        argv += ["--seccomp", str(FILTER_FD)]
    argv += ["--new-session", "--as-pid-1", "--cap-drop", "ALL", "--uid", "1000", "--gid", "1000"]
    argv += ["--hostname", "check"]
    argv += system_binds()
    argv += ["--proc", "/proc", "--dev", "/dev"]
    argv += ["--size", str(scratch_size(limits)), "--tmpfs", SCRATCH]
    for source, target in binds:
        argv += ["--ro-bind", source, target]
    argv += ["--remount-ro", "/dev", "--remount-ro", "/"]
    return argv + ["--chdir", SCRATCH, "--"] + command


def environment(prog, scratch):
    """The environment of a case's commands: cram's, with $PROG."""
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": scratch,
        "TMPDIR": scratch,
        "LANG": "C",
        "LC_ALL": "C",
        "LANGUAGE": "C",
        "TZ": "GMT",
        "CDPATH": "",
        "COLUMNS": "80",
        "GREP_OPTIONS": "",
        "TESTSHELL": "/bin/sh",
        "PROG": prog,
    }
    if "KIT_RUN32" in os.environ:
        env["KIT_RUN32"] = os.environ["KIT_RUN32"]
    return env


def unused_id(taken):
    """A user id that no account, process or other slot has."""
    running = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/status") as f:
                    for line in f:
                        if line.startswith("Uid:"):
                            running.update(int(i) for i in line.split()[1:])
                            break
            except OSError:
                pass
    while True:
        candidate = random.choice(SANDBOX_IDS)
        if candidate in taken or candidate in running:
            continue
        try:
            pwd.getpwuid(candidate)
        except KeyError:
            return candidate


def user_ids(uid, gid):
    """subprocess's arguments that run a command as uid and gid."""
    return {} if uid is None else {"user": uid, "group": gid, "extra_groups": []}
