"""Running checks: a learner's cases, and a class's submissions in parallel
slots, each build and case through the supervisor (tools/check-case)."""
import concurrent.futures
import os
import queue
import subprocess
import sys
import tarfile

from kitcheck import record, report
from kitcheck.cases import find_cases, find_submissions, learner_cases
from kitcheck.report import shown
from kitcheck.result import CRASH, ERROR, FAIL, OUTPUT_LIMIT, PASS, STATUSES, TIMEOUT, Checked, Outcome
from kitcheck.sandbox import scratch_size
from kitcheck.stage import KIT_DIR, Stage, learner_files, stage_files, submission_files

CHECK_CASE = os.path.join(KIT_DIR, "tools", "check-case")

# Builds the sources of a submission ($1: its files, $2: the kit's stage) in
# the scratch directory and prints the program, alone, on standard output.
BUILD_SCRIPT = rb"""set -e
shopt -s nullglob
mkdir build
cp -- "$1"/* build/
cd build
sources=(*.asm)
[ ${#sources[@]} -gt 0 ]
kit_dir=$2
source "$kit_dir/tools/asm-program.bash"
own_build "${sources[@]}" 2>/dev/null
cat -- "$own_program"
"""


# Builds a learner's program ($3, in $1, with the kit's stage in $2) and
# prints an archive of the build's log (its commands and messages), and, when
# it built, of the program and its object.
LEARNER_BUILD_SCRIPT = rb"""set -e
mkdir build
cp -- "$1"/* build/
cd build
kit_dir=$2
source "$kit_dir/tools/asm-program.bash"
if (own_build "$3") 2>build.log; then
  tar -c -- build.log "${3%.asm}" "${3%.asm}.o"
else
  tar -c -- build.log
fi
"""


def supervisor_env(settings, marks):
    """What tools/check-case needs: its settings, the record of the case,
    and the kit's process, with whose end it stops."""
    return {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "KIT_CHECK_CASE": settings,
        "KIT_CHECK_MARK": marks,
        "KIT_CHECK_KIT": str(os.getpid()),
    }


def supervise(settings, marks, script, stdout):
    """Runs a script through the supervisor, as cram would."""
    env = supervisor_env(settings, marks)
    return subprocess.run([CHECK_CASE, "-"], input=script, stdout=stdout, env=env).returncode


# The statuses that a record may hold.
RECORDED = {TIMEOUT.name, OUTPUT_LIMIT.name, CRASH.name, record.STOPPED}


def run_case(settings, marks_dir, index, path, testname):
    """Runs one case through cram, with the supervisor as its shell.

    A limit that was hit decides the status (timeout, output-limit: the
    output was cut); otherwise cram's comparison does, and a failing case in
    which a program died of a signal is a crash. A case that cram skipped
    (empty, or ended by exit 80) fails. A case whose output cram could not
    read, or whose record is not as the kit writes it, is an error, with
    the reason in one line."""
    import cram

    marks = os.path.join(marks_dir, f"case{index}")
    env = supervisor_env(settings, marks)
    try:
        _, actual, diff = cram.testfile(
            os.fsencode(path), shell=[CHECK_CASE], env=env, cleanenv=True, testname=os.fsencode(testname)
        )
        diff = list(diff)
    except Exception as error:  # cram's own, on output or a case it cannot read
        return Outcome(ERROR, f"cram could not read the case or its output: {one_line(error)}")
    try:
        ends = record.read(marks, RECORDED)
    except record.Unreadable as error:
        return Outcome(ERROR, str(error), diff, actual)
    for status, why in ends:
        if status in (TIMEOUT.name, OUTPUT_LIMIT.name):
            return Outcome(STATUSES[status], why, diff, actual)
    if actual is not None and not diff:
        return Outcome(PASS, "", diff, actual)
    # The sandbox's want of memory explains the signal that ended a program.
    crashes = sorted((why for status, why in ends if status == CRASH.name), key=lambda why: why != "memory")
    if actual is not None and crashes:
        return Outcome(CRASH, crashes[0], diff, actual)
    return Outcome(FAIL, "", diff, actual)


def one_line(error):
    """An exception as one line of text: its type, and its message's start."""
    lines = str(error).splitlines()
    return shown(f"{type(error).__name__}: {lines[0]}" if lines else type(error).__name__)


def build_submission(stage, folder, slot):
    """Builds a staged submission in its sandbox: True when it made a program."""
    settings = stage.settings(folder, slot, build=True)
    program = os.path.join(folder, "sub", "program")
    with open(program, "wb") as out:
        status = supervise(settings, os.path.join(folder, "marks", "build"), BUILD_SCRIPT, out)
    stage.opened(program, stage.slots[slot], executable=True)
    with open(program, "rb") as f:
        head = f.read(4)
    return status == 0 and head == b"\x7fELF"


def build_learner(stage, folder, source, limits):
    """Builds a learner's program in the sandbox, from a copy of its source
    and of the files it may include, then writes the program and its object
    beside the source, as ./kit build does, and shows the build's commands
    and messages. True when it made the program."""
    name = os.path.basename(source)
    files = stage_files(*learner_files(source), os.path.join(folder, "src"), scratch_size(limits))
    if not files.taken:
        why = "the files beside it are too many or too large to build it"
        print(f"kit: {shown(source)}: {why}", file=sys.stderr)
        return False
    settings = stage.settings(folder, 0, build=True, build_args=[name])
    output = os.path.join(folder, "build.tar")
    marks = os.path.join(folder, "marks", "build")
    with open(output, "wb") as out:
        status = supervise(settings, marks, LEARNER_BUILD_SCRIPT, out)
    try:
        ends = [Outcome(STATUSES[end], why) for end, why in record.read(marks, RECORDED)
                if end != record.STOPPED]
    except record.Unreadable as error:
        ends = [Outcome(ERROR, str(error))]
    # A limit stopped the build, not an error of the source's.
    stopped = [outcome for outcome in ends if outcome.status is not CRASH or outcome.why == "memory"]
    built = {}
    try:
        with tarfile.open(output) as archive:
            for member in archive:
                if member.isfile() and member.name in ("build.log", name[:-4], name[:-4] + ".o"):
                    built[member.name] = archive.extractfile(member).read()
    except tarfile.TarError:
        pass
    sys.stderr.buffer.write(built.pop("build.log", b""))
    sys.stderr.flush()
    if stopped:
        why = report.explained(stopped[0], limits)
        print(f"{shown(source)}: the build stopped: {stopped[0].status} ({why})")
        return False
    if status != 0 or len(built) != 2:
        return False
    for path, data in ((source[:-4], built[name[:-4]]), (source[:-4] + ".o", built[name[:-4] + ".o"])):
        temporary = f"{path}.kit-{os.getpid()}"
        with open(temporary, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o755 if path == source[:-4] else 0o644)
        os.replace(temporary, path)
    return True


def learner(args, limits):
    source, cases, base = learner_cases(args.paths)
    stage = Stage(limits, 1, sandboxed=not args.no_sandbox)
    try:
        if stage.sandboxed:
            problem = stage.probe()
            if problem:
                print(
                    f"kit: warning: bubblewrap cannot run here ({problem});"
                    " the cases run with the limits alone",
                    file=sys.stderr,
                )
                stage.sandboxed = False
        folder = stage.submission(0)
        if not build_learner(stage, folder, source, limits):
            return 1
        stage.copy(source[:-4], os.path.join(folder, "sub", "program"), stage.slots[0])
        settings = stage.settings(folder, 0, build=False)
        passed = failed = 0
        unwritten = 0
        out = sys.stdout.buffer
        for index, (_, path) in enumerate(cases):
            testname = os.path.join(base, os.path.basename(path)) if base else path
            outcome = run_case(settings, os.path.join(folder, "marks"), index, path, testname)
            if outcome.status is PASS:
                passed += 1
                continue
            failed += 1
            report.show_diff(out, outcome.diff)
            if outcome.status is FAIL and outcome.actual is None:
                why = "skipped by cram (empty, or its commands exited with 80)"
                out.write(f"{shown(testname)}: {why}\n".encode())
            elif outcome.status is not FAIL:
                why = report.explained(outcome, limits)
                out.write(f"{shown(testname)}: {outcome.status} ({why})\n".encode())
            if args.bless:
                writable = outcome.status in (FAIL, CRASH) and outcome.actual is not None
                if writable and report.bless(path, outcome.diff):
                    out.write(f"{shown(testname)}: the actual output written into it\n".encode())
                else:
                    unwritten += 1
                    out.write(f"{shown(testname)}: left as it was\n".encode())
            out.flush()
        out.write(f"{passed} passed, {failed} failed\n".encode())
        out.flush()
    finally:
        stage.close()
    if args.bless:
        return 1 if unwritten else 0
    return 1 if failed else 0


def classroom(args, limits):
    cases = find_cases(args.paths[0])
    submissions = find_submissions(args.paths[1], args.paths[0])

    slots = min(args.j, max(1, len(submissions)))
    stage = Stage(limits, slots, sandboxed=not args.no_sandbox)
    try:
        if stage.sandboxed:
            problem = stage.probe()
            if problem:
                print(
                    f"kit: bubblewrap cannot run here ({problem}); --no-sandbox checks the class without it,"
                    " with the limits alone",
                    file=sys.stderr,
                )
                return 1
        free = queue.Queue()
        for slot in range(slots):
            free.put(slot)

        def check(submission):
            name, path = submission
            slot = free.get()
            try:
                staged = stage.submission(slot)
                src = os.path.join(staged, "src")
                files = stage_files(*submission_files(path), src, scratch_size(limits))
                if not (files.taken and build_submission(stage, staged, slot)):
                    return Checked(shown(name), built=False, left_out=files.left_out)
                settings = stage.settings(staged, slot, build=False)
                marks = os.path.join(staged, "marks")
                outcomes = [run_case(settings, marks, i, case, case) for i, (_, case) in enumerate(cases)]
                return Checked(shown(name), built=True, outcomes=outcomes, left_out=files.left_out)
            finally:
                free.put(slot)

        pool = concurrent.futures.ThreadPoolExecutor(slots)
        try:
            checked = list(pool.map(check, submissions))
        finally:
            pool.shutdown(wait=False, cancel_futures=True)
    finally:
        stage.close()

    case_names = [name for name, _ in cases]
    report.print_notes(case_names, checked, file=sys.stderr)
    rows = report.table_rows(case_names, checked)
    report.print_table(rows)
    if args.csv:
        report.write_csv(args.csv, rows)
    return 0
