"""The stage: a temporary folder that the sandboxes can read, holding
everything they need: the kit's libraries, runner and build script, the
submissions' files and their programs, and the settings of the supervisor
(check-case, tools/runner/check_case.cpp) for each build and each
submission's cases."""
import errno
import itertools
import os
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

from kitcheck import cgroup, sandbox
from kitcheck.text import shown

KIT_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("KIT_BUILD_DIR") or os.path.join(KIT_DIR, "build")

# A build's output holds at most a program, its object and the log.
BUILD_OUTPUT_FILES = 3

# The most files taken from one submission; together, they may fill its
# scratch directory and no more.
MOST_FILES = 256

# The kit's own files that the stage holds, beside the build's run-time
# files (those but the helpers, which it holds as the sandbox's programs:
# sandbox.HELPERS, and sandbox.TRACER under --trace).
KIT_TOOLS = (
    "tools/asm-program.bash",
    "tools/machine.bash",
    "tools/fault-report",
    "tools/link-report",
    "tools/kitlib/__init__.py",
    "tools/kitlib/calls.py",
    "tools/kitlib/sources.py",
    "tools/kitlib/registers.py",
    # The layout of what the kit's routines keep on entry, which the fault
    # report reads to show the learner's registers at the call.
    "conlib/format/flag_bits.h",
    "conlib/i386/sse_area.h",
    "conlib/x86_64/vector_area.h",
)
# The names of a submission's sources, beside its program (the tracer's).
SOURCES_FILE = "program.sources"
# The build's list of its run-time files (cmake/KitRuntime.cmake).
RUNTIME_FILES = os.path.join(BUILD_DIR, "runtime-files")
# The kit's helpers, built for this machine (tools/runner): the case's
# supervisor, which the kit starts, and the program's runner, which the
# stage holds.
HELPER_PROGRAMS = [os.path.join(BUILD_DIR, "libexec", name) for name in ("check-case", "check-program")]


def kit_files():
    """What the stage holds of the kit: [(its path, its path in the stage)]."""
    with open(RUNTIME_FILES) as f:
        built = [line.strip() for line in f if line.strip() and not line.startswith("libexec/")]
    return [(os.path.join(KIT_DIR, path), path) for path in KIT_TOOLS] + [
        (os.path.join(BUILD_DIR, path), os.path.join("build", path)) for path in built
    ]


def helpers_problem():
    """None when the kit's helpers are built for this machine (the one the
    Python that runs the kit is for), else what is wrong, in a line."""

    def machine(path):
        with open(path, "rb") as f:
            header = f.read(20)
        return header[18:20] if header[:4] == b"\x7fELF" else None

    for path in HELPER_PROGRAMS:
        try:
            if machine(path) != machine(sys.executable):
                return f"{shown(path)} was built for another machine; remove it and ./kit builds it for this one"
        except OSError as error:
            return f"{shown(path)}: {error.strerror} (./kit demo builds it)"
    return None


@dataclass
class Slot:
    """A parallel slot: the ids its sandboxes run as (None: the kit's own)
    and its own folder of the stage, which no other slot can read."""

    user: int | None = None
    group: int | None = None
    folder: str = ""


class Stage:
    """The folder that the sandboxes see, and how they are started: the kit's
    files in kit/, readable by all, and a folder for each slot, readable by
    its group alone, for the submissions that it checks."""

    def __init__(self, limits, slots, sandboxed, tracing=False):
        self.limits = limits
        self.sandboxed = sandboxed
        self.tracing = tracing
        bwrap = os.environ.get("KIT_BWRAP", "bwrap")
        self.bwrap = shutil.which(bwrap) or bwrap
        self.slots = [Slot() for _ in range(slots)]
        self.groups = None
        self.numbers = itertools.count(1)
        self.root = tempfile.mkdtemp(prefix="kit-check-")
        # A stage that cannot be made whole leaves nothing behind.
        try:
            self.make(slots)
        except BaseException:
            self.close()
            raise

    def make(self, slots):
        os.chmod(self.root, 0o711)
        if os.geteuid() == 0:
            taken = set()
            for slot in self.slots:
                slot.user = sandbox.unused_id(taken)
                taken.add(slot.user)
                slot.group = sandbox.unused_id(taken)
                taken.add(slot.group)
        for number, slot in enumerate(self.slots):
            slot.folder = self.mkdir(self.root, f"slot{number}", slot)
        self.kit = self.mkdir(self.root, "kit")
        self.mkdir(self.kit, "bin")
        for source, target in kit_files():
            folder = self.kit
            for name in os.path.dirname(target).split("/"):
                if not os.path.isdir(os.path.join(folder, name)):
                    self.mkdir(folder, name)
                folder = os.path.join(folder, name)
            self.copy(source, os.path.join(self.kit, target))
        helpers = sandbox.HELPERS | (sandbox.TRACER if self.tracing else {})
        for name, path in helpers.items():
            target = os.path.join(self.kit, "bin", name)
            shutil.copyfile(os.path.realpath(os.path.join(KIT_DIR, BUILD_DIR, path)), target)
            os.chmod(target, 0o111)
        self.write(os.path.join(self.kit, "limits"), sandbox.limits_text(self.limits))
        self.groups = cgroup.Groups(slots, sandbox.sandbox_memory(self.limits), self.limits.processes)
        # The seccomp filter's file; None where it cannot be loaded
        # (without_filter).
        self.filter = os.path.join(self.root, "filter.bpf")
        with open(self.filter, "wb") as f:
            f.write(sandbox.seccomp_filter())
        # A traced check's cases run under the filter that lets the tracer
        # trace; the tracer loads the whole one (the kit's program.bpf) into
        # the program, and takes the emulators that the kit runs programs
        # through (tools/machine.bash's) from the kit's emulator32 and
        # emulator64.
        self.cases_filter = self.filter
        if self.tracing:
            self.cases_filter = os.path.join(self.root, "traced-filter.bpf")
            with open(self.cases_filter, "wb") as f:
                f.write(sandbox.seccomp_filter(tracing=True))
            self.copy(self.filter, os.path.join(self.kit, "program.bpf"))
            for bits, words in machine_emulators().items():
                self.write(os.path.join(self.kit, f"emulator{bits}"), "".join(word + "\n" for word in words))

    def close(self):
        for slot in self.slots:
            if slot.user is not None:
                kill_user(slot.user, slot.group)
        if self.groups:
            self.groups.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def opened(self, path, slot=None, directory=False, executable=False):
        """Opens a file of the stage to the sandboxes: to all, or to the
        slot's alone."""
        if slot is None:
            os.chmod(path, 0o755 if directory or executable else 0o644)
            return
        if slot.group is not None:
            os.chown(path, 0, slot.group)
        os.chmod(path, 0o750 if directory or executable else 0o640)

    def mkdir(self, parent, name, slot=None):
        path = os.path.join(parent, name)
        os.mkdir(path)
        self.opened(path, slot, directory=True)
        return path

    def copy(self, source, target, slot=None):
        shutil.copyfile(source, target)
        self.opened(target, slot, executable=os.access(source, os.X_OK))

    def write(self, path, text, slot=None, executable=False):
        with open(path, "w") as f:
            f.write(text)
        self.opened(path, slot, executable=executable)

    def probe(self):
        """None when the sandbox runs here, else what went wrong."""
        argv = sandbox.sandboxed(self.bwrap, self.limits, [], ["/bin/true"], filtered=False)
        slot = self.slots[0]
        try:
            result = subprocess.run(
                argv,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE,
                **sandbox.user_ids(slot.user, slot.group),
            )
        except OSError as error:
            return f"{shown(self.bwrap)}: {error.strerror}"
        if result.returncode == 0:
            return None
        lines = result.stderr.decode(errors="replace").strip().splitlines()
        return lines[0] if lines else f"{shown(self.bwrap)} ended with status {result.returncode}"

    def readable_to_programs(self, paths):
        """The first of paths that a program under check could read, None
        when it can read none: in the sandbox, which sees the stage alone,
        none; without it, those that the slots' ids can open (as the kit's
        own user, every one)."""
        if self.sandboxed or not paths:
            return None
        for slot in self.slots:
            if slot.user is None:
                return paths[0]
            found = readable_as(slot.user, slot.group, paths)
            if found is not None:
                return found
        return None

    def filter_problem(self):
        """None when the seccomp filter loads here, else why not."""
        with open(self.filter, "rb") as f:
            return sandbox.filter_problem(f.read())

    def emulates_i386(self):
        """Whether 32-bit programs run here through qemu-i386: the way that
        KIT_RUN32 forces, or the one the build chose (build/run32)."""
        way = os.environ.get("KIT_RUN32")
        if not way:
            try:
                with open(os.path.join(BUILD_DIR, "run32.way")) as f:
                    way = f.read().strip()
            except OSError:
                return False
        return way == "qemu"

    def without_filter(self):
        """Runs the commands unfiltered, where no filter can be loaded."""
        self.filter = self.cases_filter = None
        if self.tracing:
            os.unlink(os.path.join(self.kit, "program.bpf"))

    def submission(self, slot):
        """A new submission's folder in the slot's: its files go in src/, its
        program in sub/, the records of its build and cases in marks/."""
        owner = self.slots[slot]
        folder = self.mkdir(owner.folder, f"{next(self.numbers):04}", owner)
        for name in ("src", "sub"):
            self.mkdir(folder, name, owner)
        os.mkdir(os.path.join(folder, "marks"), 0o700)
        return folder

    def beside(self, folder, slot):
        """A folder in the slot's own for the cases of a submission built in
        another slot (its folder): a copy of the program, which only this
        slot's sandboxes can read."""
        owner = self.slots[slot]
        copy = self.mkdir(owner.folder, f"{next(self.numbers):04}", owner)
        sub = self.mkdir(copy, "sub", owner)
        for name in ("program", SOURCES_FILE):
            self.copy(os.path.join(folder, "sub", name), os.path.join(sub, name), owner)
        return copy

    def name_sources(self, folder, names, slot):
        """Writes the names of a submission's sources beside its program,
        for the tracer, which follows the code built from them."""
        self.write(os.path.join(folder, "sub", SOURCES_FILE), "".join(name + "\n" for name in names), self.slots[slot])

    def settings(self, folder, slot, build, build_args=()):
        """Writes the supervisor's settings for the submission's build (its
        script takes the sources' folder, the kit's and build_args) or its
        cases, run in the given slot; returns their path."""
        if self.sandboxed:
            kit, sub, src = sandbox.KIT, sandbox.SUB, sandbox.SOURCES
            scratch = None
        else:
            kit, sub, src = self.kit, os.path.join(folder, "sub"), os.path.join(folder, "src")
            scratch = folder
        runner = [f"{kit}/bin/check-program", f"{kit}/limits"]
        script = sandbox.SCRIPT
        if build:
            command = runner + [f"{kit}/bin/bash", script, src, kit, *build_args]
            binds = [(self.kit, sandbox.KIT), (os.path.join(folder, "src"), sandbox.SOURCES)]
            output = BUILD_OUTPUT_FILES * self.limits.file_size
        else:
            if self.tracing:
                runner.insert(1, "--trace")
            command = [f"{kit}/bin/sh", script]
            binds = [(self.kit, sandbox.KIT), (os.path.join(folder, "sub"), sandbox.SUB)]
            output = self.limits.output
            self.write(
                os.path.join(folder, "sub", "prog"),
                f"#!{kit}/bin/sh\nexec " + shlex.join(runner + [f"{sub}/program"]) + ' "$@"\n',
                self.slots[slot],
                executable=True,
            )
        group = self.groups.groups[slot] if self.groups.groups else None
        # check-case reads them as names and values, each ending with a NUL;
        # a name comes once for each item of a list.
        owner = self.slots[slot]
        argv = sandbox.sandboxed(self.bwrap, self.limits, binds, command) if self.sandboxed else command
        env = sandbox.environment(os.path.join(sub, "prog"), sandbox.SCRATCH if self.sandboxed else None)
        settings = [("argv", word) for word in argv]
        settings += [("env", f"{name}={value}") for name, value in env.items() if value is not None]
        settings.append(("filter", (self.filter if build else self.cases_filter) or ""))
        if scratch is not None:
            settings.append(("scratch", scratch))
        if owner.user is not None:
            settings += [("user", owner.user), ("group", owner.group)]
        counted = bool(group and group.cpu_usage)
        for which, soft, hard in sandbox.rlimits(self.limits, owner.user is not None, counted):
            settings.append(("rlimit", f"{which} {soft} {hard}"))
        if group:
            settings += [("cgroup", procs) for procs in group.procs]
            if group.oom_counter:
                settings.append(("oom", group.oom_counter))
            if group.cpu_usage:
                settings.append(("cpu-usage", group.cpu_usage))
            if group.pressure:
                settings.append(("pressure", group.pressure))
        settings.append(("wall", max(self.limits.wall, sandbox.BUILD_WALL) if build else self.limits.wall))
        settings.append(("output", output))
        path = os.path.join(folder, "build.settings" if build else "case.settings")
        with open(path, "wb") as f:
            f.write(b"".join(os.fsencode(name) + b"\0" + os.fsencode(str(value)) + b"\0" for name, value in settings))
        return path


def machine_emulators():
    """{32: the words of the emulator that runs a 32-bit program here,
    64: ... a 64-bit one} (none: it runs directly), as tools/machine.bash
    names them."""
    script = 'source "$1"; printf "%s\\n" "${machine_qemu32[@]}"; echo; printf "%s\\n" "${machine_qemu64[@]}"'
    machine = os.path.join(KIT_DIR, "tools", "machine.bash")
    text = subprocess.run(["bash", "-c", script, "bash", machine], capture_output=True, text=True, check=True).stdout
    words32, _, words64 = text.partition("\n\n")
    return {bits: [word for word in words.split("\n") if word] for bits, words in ((32, words32), (64, words64))}


def kill_user(user, group):
    """Kills every process of the user id, as that id, from a child."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setresgid(group, group, group)
            os.setresuid(user, user, user)
            os.kill(-1, signal.SIGKILL)
        except OSError:
            pass
        os._exit(0)
    os.waitpid(pid, 0)


def readable_as(user, group, paths):
    """The first of paths that a process of the ids can open for reading
    (None: none), tried from a child that takes them."""
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(reading)
        found = b""
        try:
            os.setgroups([])
            os.setresgid(group, group, group)
            os.setresuid(user, user, user)
            for index, path in enumerate(paths):
                try:
                    os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY))
                    found = b"%d" % index
                    break
                except OSError:
                    pass
        except OSError:
            found = b"0"
        os.write(writing, found)
        os._exit(0)
    os.close(writing)
    with os.fdopen(reading, "rb") as f:
        found = f.read()
    os.waitpid(pid, 0)
    return paths[int(found)] if found else None


# What a zip file made on a Mac holds besides the files: never a submission's.
ZIP_EXTRAS = "__MACOSX"


def inner_folders(folder, names):
    """The folders among a folder's entries (not through a link), but for
    hidden ones and a zip file's extras."""
    visible = [name for name in names if not name.startswith(".") and name != ZIP_EXTRAS]
    return [name for name in visible if stat.S_ISDIR(os.lstat(os.path.join(folder, name)).st_mode)]


def submission_files(source):
    """The files of a submission: (folder, names, under), the entries at the
    top of a folder, or the single file. A folder that holds no source but a
    single folder, as most zip files and downloads unpack, gives that
    folder's entries, under being its name and a slash ("" otherwise)."""
    if os.path.isdir(source) and not os.path.islink(source):
        names = sorted(os.listdir(source))
        inner = inner_folders(source, names)
        if len(inner) == 1 and not any(name.endswith(".asm") for name in names):
            folder = os.path.join(source, inner[0])
            return folder, sorted(os.listdir(folder)), inner[0] + "/"
        return source, names, ""
    return os.path.dirname(source) or ".", [os.path.basename(source)], ""


def learner_files(source):
    """The files of a learner's build: (folder, names), the source and the
    files beside it that it may include (.inc, .mac)."""
    folder = os.path.dirname(source) or "."
    names = [n for n in sorted(os.listdir(folder)) if n.endswith((".inc", ".mac")) and not n.startswith(".")]
    return folder, [os.path.basename(source)] + names[: MOST_FILES - 1]


@dataclass
class Staged:
    """What stage_files did: whether it took the files (not too many, not
    too large), the names it took, and those it left out with the reason
    for each (each name as it stands in the submission)."""

    taken: bool
    left_out: list = field(default_factory=list)
    names: list = field(default_factory=list)


# Why stage_files leaves an entry out.
A_LINK = "a link, not followed"
A_FOLDER = "a folder: only the files at the top of a submission are taken"


def stage_files(folder, names, target, most_bytes, under=""):
    """Copies the named files of folder into target, following no link and
    opening nothing but regular files; a link, a folder (but for hidden ones
    and a zip file's extras) and a file with more than one link (it may be
    someone else's file, linked into the submission) are left out, named
    with under in front."""
    if len(names) > MOST_FILES:
        return Staged(False)
    staged = Staged(True)
    left = most_bytes
    for name in names:
        try:
            fd = os.open(os.path.join(folder, name), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError as error:
            if error.errno == errno.ELOOP:
                staged.left_out.append((shown(under + name), A_LINK))
            continue
        try:
            info = os.fstat(fd)
            if stat.S_ISDIR(info.st_mode) and not name.startswith(".") and name != ZIP_EXTRAS:
                staged.left_out.append((shown(under + name) + "/", A_FOLDER))
            if not stat.S_ISREG(info.st_mode):
                continue
            if info.st_nlink > 1:
                staged.left_out.append((shown(under + name), "a file with more than one link (it may be someone else's)"))
                continue
            if info.st_size > left:
                return Staged(False, staged.left_out)
            left -= info.st_size
            staged.names.append(under + name)
            with open(os.path.join(target, name), "wb") as out:
                size = info.st_size
                while size > 0 and (chunk := os.read(fd, min(size, 1 << 16))):
                    out.write(chunk)
                    size -= len(chunk)
        finally:
            os.close(fd)
    return staged
