"""The sandbox's rules: everything a program under check can see and do, kept
apart from the code that stages and runs it.

Each build and each case runs in a bubblewrap sandbox of its own: new
namespaces, no capabilities, the system's programs read-only, the kit's
stage read-only and a scratch directory on tmpfs. As root, the kit runs each
sandbox as a user id of its own for each parallel slot (the limit on
processes does not hold user id 0), picked from ids that no account or
process uses. The limits themselves are set on each run of a program by
tools/check-program, from the file that limits_text writes."""
import os
import pwd
import random

MIB = 1 << 20
# The room that qemu-i386 needs for itself, beyond its guest's address space.
QEMU_ROOM = 320 * MIB

# The wall time of a build, when the cases' is shorter: no build needs more,
# and a short wall time for cases must not fail builds on a busy machine.
BUILD_WALL = 60.0

# The user ids that the sandboxes run as when the kit runs as root.
SANDBOX_IDS = range(1_900_000_000, 2_000_000_000)

# The case's script, as the shell that runs it reads it (tools/check-case).
SCRIPT = "/dev/fd/8"

# Where a sandbox sees the kit's stage, the submission's program and its
# sources, and its scratch directory.
KIT, SUB, SOURCES, SCRATCH = "/kit", "/sub", "/submission", "/scratch"


def limits_text(limits):
    """The file of limits that tools/check-program reads."""
    return (
        f"cpu {limits.cpu}\nmemory {limits.memory}\nfile-size {limits.file_size}\n"
        f"processes {limits.processes}\nqemu-room {QEMU_ROOM}\n"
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


def sandboxed(bwrap, limits, binds, command):
    """The command line that runs command in a sandbox that sees the binds
    ((source, target) pairs) read-only."""
    argv = [bwrap, "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent"]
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
