"""Running checks: a learner's cases, and a class's submissions in parallel
slots, each build and case through the supervisor (check-case,
tools/runner/check_case.cpp)."""
import dataclasses
import os
import shutil
import subprocess
import sys
import threading
import time

from kitcheck import outputs, record, results, schedule, similarity
from kitcheck.cases import find_cases, find_submissions, is_source, learner_cases, points_path
from kitcheck.report import explained
from kitcheck.result import (
    BUILD_FAILED,
    CRASH,
    ERROR,
    FAIL,
    MOST_TEXT,
    NO_SOURCE,
    NOT_RUN,
    OUTPUT_LIMIT,
    PASS,
    STATUSES,
    TIMEOUT,
    CaseResult,
    Outcome,
    SubmissionResult,
    capped,
)
from kitcheck.sandbox import MIB, qemu_memory, scratch_size
from kitcheck.stage import (
    A_LINK,
    HELPER_PROGRAMS,
    Stage,
    Staged,
    helpers_problem,
    learner_files,
    stage_files,
    submission_files,
)
from kitcheck.text import shown, visible
from kitcheck.usage import Usage

CHECK_CASE = HELPER_PROGRAMS[0]

# Builds the sources of a submission ($1: its files, at least one .asm
# among them; $2: the kit's stage) in the scratch directory. Prints the size
# of the build's messages (the tools' own, without the commands that ./kit
# build shows) on a line, the messages; given a third argument,
# "preprocess", the size of what NASM's preprocessor makes of the sources
# (similarity.PREPROCESS) on a line, and that; then, when it made one, the
# program.
BUILD_SCRIPT = rb"""set -e
shopt -s nullglob
mkdir build
cp -R -- "$1"/. build/
cd build
sources=(*.asm)
kit_dir=$2
source "$kit_dir/tools/asm-program.bash"
own_list_includes=0
own_shown() { "$@" || exit; }
status=0
(own_build "${sources[@]}") 2>../messages || status=$?
wc -c <../messages
cat ../messages
if [ "${3-}" = preprocess ]; then
  """ + similarity.PREPROCESS + rb""" >../preprocessed
  wc -c <../preprocessed
  cat ../preprocessed
fi
[ $status -ne 0 ] || cat -- "${sources[0]%.asm}"
"""


def supervisor_env(settings, marks):
    """What the supervisor needs: its settings, the record of the case,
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
RECORDED = {TIMEOUT.name, OUTPUT_LIMIT.name, CRASH.name, record.STOPPED, record.REPORT, record.FINDING}


def start_shell(args, stdin=None, stdout=None, stderr=None, cwd=None, env=None):
    """How cram starts a case's shell (cram._process.execute, which
    cram._test calls), without the preexec_fn with which cram puts SIGPIPE
    back to its default action: subprocess does that itself
    (restore_signals), and without a preexec_fn it starts the shell with
    vfork instead of copying the kit's memory, which cost some 20 ms a case
    and, with a thread for each slot, slowed the other slots too."""
    process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=stdout, stderr=stderr, cwd=cwd, env=env)
    output, _ = process.communicate(stdin)
    return output, process.returncode


def run_case(settings, marks_dir, index, path, testname, traced=False):
    """Runs one case through cram, with the supervisor as its shell; when
    its programs ran under the tracer (traced), with the tracer's findings.

    A limit that was hit decides the status (timeout, output-limit: the
    output was cut); otherwise cram's comparison does, and a failing case in
    which a program died of a signal is a crash. A case that cram skipped
    (empty, or ended by exit 80) fails. A case whose output cram could not
    read, or whose record is not as the kit writes it, is an error, with
    the reason in one line."""
    import cram

    cram._test.execute = start_shell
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
        fault = visible(record.fault_report(ends))
        findings = [visible(line) for line in record.findings(ends)] if traced else None
    except record.Unreadable as error:
        return Outcome(ERROR, str(error), diff, actual)
    outcome = judged(ends, diff, actual, fault)
    outcome.findings = findings
    return outcome


def judged(ends, diff, actual, fault):
    """How a case went, from its record's lines and cram's comparison."""
    for status, why in ends:
        if status in (TIMEOUT.name, OUTPUT_LIMIT.name):
            return Outcome(STATUSES[status], why, diff, actual, fault)
    if actual is not None and not diff:
        return Outcome(PASS, "", diff, actual)
    # The sandbox's want of memory explains the signal that ended a program.
    crashes = sorted((why for status, why in ends if status == CRASH.name), key=lambda why: why != "memory")
    if actual is not None and crashes:
        return Outcome(CRASH, crashes[0], diff, actual, fault)
    return Outcome(FAIL, "", diff, actual, fault)


def one_line(error):
    """An exception as one line of text: its type, and its message's start."""
    lines = str(error).splitlines()
    return visible(f"{type(error).__name__}: {lines[0]}" if lines else type(error).__name__)


def build_submission(stage, folder, slot, limits, preprocess=False):
    """Builds a staged submission in its sandbox: (built, the build's
    messages, what NASM's preprocessor made of each source when preprocess
    asks for it, else None), built being True when it made a program. A
    build that a limit stopped says so after its messages."""
    settings = stage.settings(folder, slot, build=True, build_args=["preprocess"] if preprocess else [])
    output = os.path.join(folder, "build.out")
    marks = os.path.join(folder, "marks", "build")
    with open(output, "wb") as out:
        status = supervise(settings, marks, BUILD_SCRIPT, out)
    preprocessed = {} if preprocess else None
    with open(output, "rb") as f:
        size = f.readline()
        if size.strip().isdigit():
            message = f.read(int(size))
            if preprocess:
                size = f.readline()
                preprocessed = similarity.read_output(f.read(int(size)) if size.strip().isdigit() else b"")
        else:
            # The build's script did not run: what stopped it said why.
            message = b"the build could not start: " + size + f.read(MOST_TEXT)
        program = os.path.join(folder, "sub", "program")
        with open(program, "wb") as out:
            shutil.copyfileobj(f, out)
    os.unlink(output)
    stage.opened(program, stage.slots[slot], executable=True)
    with open(program, "rb") as f:
        head = f.read(4)
    message = visible(message.decode("utf-8", "backslashreplace"))
    try:
        recorded = record.read(marks, RECORDED)
        ends = [Outcome(STATUSES[end], why) for end, why in recorded if end not in (record.STOPPED, record.REPORT)]
    except record.Unreadable as error:
        ends = [Outcome(ERROR, str(error))]
    # A limit stopped the build, not an error of the source's.
    stopped = [outcome for outcome in ends if outcome.status is not CRASH or outcome.why == "memory"]
    if stopped:
        why = explained(stopped[0], limits)
        return False, capped(message + f"the build stopped: {stopped[0].status} ({why})\n"), preprocessed
    return status == 0 and head == b"\x7fELF", capped(message), preprocessed


def case_result(case, outcome, limits, seconds):
    """The record of a case, from how it went."""
    if outcome.status is FAIL and outcome.actual is None:
        ended = "skipped by cram (empty, or its commands exited with 80)"
    else:
        ended = "" if outcome.status in (PASS, FAIL) else explained(outcome, limits)
    return CaseResult(
        case.name,
        outcome.status.name,
        case.points if outcome.status is PASS else 0,
        case.points,
        case.hidden,
        round(seconds, 3),
        ended,
        # A program's fault report follows the diff.
        capped(visible(b"".join(named_diff(outcome.diff, case)).decode("utf-8", "backslashreplace")) + outcome.fault),
        capped(case.commands),
        case.hint,
        outcome.findings,
    )


def named_diff(diff, case):
    """cram's diff with its case named by its file's name alone: the teacher's
    folders are no business of the student's."""
    name = shown(os.path.basename(case.path)).encode()
    if len(diff) >= 2 and diff[0].startswith(b"--- ") and diff[1].startswith(b"+++ "):
        return [b"--- " + name + b"\n", b"+++ " + name + b".err\n"] + diff[2:]
    return diff


def unbuilt(name, message, cases, left_out=(), status=BUILD_FAILED):
    """The record of a submission that made no program (status: its build
    failed, or it has no source): each case counts 0."""
    results = [
        CaseResult(
            case.name, status.name, 0, case.points, case.hidden, commands=capped(case.commands), hint=case.hint
        )
        for case in cases
    ]
    return SubmissionResult(name, False, message, results, list(left_out))


# How many of the names found in a submission without a source its message
# names.
MOST_NAMED = 10


def no_source(name, cases, taken, left_out):
    """The record of a submission without an assembly source, whose message
    names what it holds: the names taken, and those left out with why."""
    found = [shown(name) for name in taken] + [f"{name} ({why})" for name, why in left_out]
    if not found:
        message = "no assembly source (.asm): the submission is empty\n"
    else:
        more = f" and {len(found) - MOST_NAMED} more" if len(found) > MOST_NAMED else ""
        message = f"no assembly source (.asm); found {', '.join(found[:MOST_NAMED])}{more}\n"
    return unbuilt(name, message, cases, left_out, NO_SOURCE)


def entry_files(path, name, target, limits):
    """Stages the files of a class's entry (a folder or an .asm file); an
    entry that is neither, or a link, is left out."""
    if os.path.islink(path):
        return Staged(True, [(name, A_LINK)])
    if not os.path.isdir(path) and not is_source(name):
        return Staged(True, [(name, "neither a folder nor an .asm file")])
    folder, names, under = submission_files(path)
    return stage_files(folder, names, target, scratch_size(limits), under)


def stage_sources(sources, target, most_bytes):
    """Stages a learner's sources, through links (the learner's own files),
    and the files beside the first that they may include (.inc, .mac)."""
    if sum(os.path.getsize(source) for source in sources) > most_bytes:
        return Staged(False)
    for source in sources:
        shutil.copyfile(source, os.path.join(target, os.path.basename(source)))
    folder, names = learner_files(sources[0])
    taken = {os.path.basename(source) for source in sources}
    left = most_bytes - sum(os.path.getsize(source) for source in sources)
    staged = stage_files(folder, [name for name in names if name not in taken], target, left)
    staged.names[:0] = sorted(taken)
    return staged


def alike_submission(staged, name, preprocessed):
    """A staged submission as the search for alike ones reads it: what NASM's
    preprocessor made of its sources, and the texts of its files."""
    sources = os.path.join(staged, "src")
    files = {}
    for file in sorted(os.listdir(sources)):
        with open(os.path.join(sources, file), "rb") as f:
            files[file] = f.read().decode("utf-8", "surrogateescape")
    return similarity.submission(name, preprocessed, files)


@dataclasses.dataclass
class Built:
    """A submission built, whose cases are to run: its name, its folder in
    the stage and the slot it was built in, the build's messages and the
    files left out; the settings of its cases for each slot they ran in,
    the results of those that ran, by number, and how many ran out of time."""

    name: str
    folder: str
    slot: int
    message: str
    left_out: list
    settings: dict = dataclasses.field(default_factory=dict)
    results: dict = dataclasses.field(default_factory=dict)
    timeouts: int = 0
    counting: threading.Lock = dataclasses.field(default_factory=threading.Lock)

    def record(self, cases, limits):
        """Its record: each case that did not run is not-run."""
        results = [
            self.results.get(index) or case_result(case, NOT_RUN_OUTCOME, limits, 0)
            for index, case in enumerate(cases)
        ]
        return SubmissionResult(self.name, True, self.message, results, self.left_out)


# How a case went that was not run, as --stop-after says.
NOT_RUN_OUTCOME = Outcome(NOT_RUN, "stop-after")


def build(stage, slot, name, files, cases, limits, alike=None):
    """Stages a submission's files (a folder or a single file, or a
    learner's list of sources) and builds it, in the slot: Built when it
    made a program, else the submission's record. Calls alike(submission)
    with what the search for alike submissions reads of it after its
    build."""
    staged = stage.submission(slot)
    target = os.path.join(staged, "src")
    if isinstance(files, str):
        taken = entry_files(files, name, target, limits)
    else:
        taken = stage_sources(files, target, scratch_size(limits))
    if not taken.taken:
        return unbuilt(name, "the submission's files are too many or too large\n", cases, taken.left_out)
    if not any(is_source(taken_name) for taken_name in taken.names):
        return no_source(name, cases, taken.names, taken.left_out)
    built, message, preprocessed = build_submission(stage, staged, slot, limits, preprocess=alike is not None)
    if alike:
        alike(alike_submission(staged, name, preprocessed))
    if not built:
        return unbuilt(name, message, cases, taken.left_out)
    stage.name_sources(staged, [os.path.basename(n) for n in taken.names if is_source(n)], slot)
    return Built(name, staged, slot, message, taken.left_out)


def check_case(stage, built, slot, index, case, limits):
    """Runs a case of a built submission in a slot, which may be another
    than the one it was built in; keeps its result. Returns its outcome,
    and whether the submission's cases that have not started are to run."""
    if slot not in built.settings:
        folder = built.folder if slot == built.slot else stage.beside(built.folder, slot)
        built.settings[slot] = stage.settings(folder, slot, build=False)
    started = time.monotonic()
    marks = os.path.join(built.folder, "marks")
    outcome = run_case(built.settings[slot], marks, index, case.path, case.testname, stage.tracing)
    built.results[index] = case_result(case, outcome, limits, time.monotonic() - started)
    with built.counting:
        built.timeouts += outcome.status is TIMEOUT
        return outcome, limits.stop_after is None or built.timeouts < limits.stop_after


def open_stage(args, limits, slots, learner):
    """The stage, with the sandbox when it runs here. Where it cannot, a
    learner's check goes on without it after a warning; a class run (None)
    refuses, unless told --no-sandbox."""
    problem = helpers_problem()
    if problem:
        raise Usage(problem)
    stage = Stage(limits, slots, sandboxed=not args.no_sandbox, tracing=args.trace)
    problem = stage.probe() if stage.sandboxed else None
    if problem and learner:
        print(
            f"kit: warning: bubblewrap cannot run here ({problem}); the cases run with the limits alone",
            file=sys.stderr,
        )
        stage.sandboxed = False
    elif problem:
        print(
            f"kit: bubblewrap cannot run here ({problem}); --no-sandbox checks the class without it,"
            " with the limits alone",
            file=sys.stderr,
        )
        stage.close()
        return None
    # Without bubblewrap, the case's supervisor loads the filter itself; an
    # emulator (qemu-user) loads none.
    problem = None if stage.sandboxed else stage.filter_problem()
    if problem:
        print(f"kit: warning: no seccomp filter can be loaded here ({problem}); the cases run without it",
              file=sys.stderr)
        stage.without_filter()
    if not stage.groups.groups and stage.emulates_i386():
        room = qemu_memory(limits) // MIB
        print(
            "kit: warning: no control group can be made here (run the check as root for one): what a 32-bit"
            f" program starts under qemu-i386 gets qemu's address space, {room}M, not --memory's"
            f" {limits.memory // MIB}M",
            file=sys.stderr,
        )
    return stage


def keep_answers(stage, paths):
    """Refuses to grade where a program under check could read one of paths
    (the cases, their points, the other submissions): without the sandbox,
    as the kit's own user, or as a slot's id that the paths' modes let in."""
    found = stage.readable_to_programs(paths)
    if found is None:
        return
    if stage.slots[0].user is None:
        raise Usage(
            "check: without the sandbox, the programs would run as your own user, who can read the cases:"
            " grade as root, or where bubblewrap runs"
        )
    raise Usage(
        f"check: without the sandbox, a program under check could read {shown(found)}: make the cases and"
        " the submissions readable by their owner alone (chmod go-rwx), or grade where bubblewrap runs"
    )


def answers(cases_path, cases):
    """What a program under check must not read: the cases and their points
    file."""
    points = points_path(cases_path)
    return [case.path for case in cases] + ([points] if os.path.isfile(points) else [])


def submissions_files(classroom):
    """The files of a class's submissions, each a regular file."""
    found = []
    for _, path in classroom:
        folder, names, _ = submission_files(path)
        paths = (os.path.join(folder, name) for name in names)
        found += [path for path in paths if os.path.isfile(path) and not os.path.islink(path)]
    return found


def learner(args, limits):
    started = time.monotonic()
    program, cases, base = learner_cases(args.paths)
    for index, case in enumerate(cases):
        testname = os.path.join(base, os.path.basename(case.path)) if base else case.path
        cases[index] = dataclasses.replace(case, testname=testname)
    if isinstance(program, str):
        name = os.path.basename(os.path.realpath(program))
    else:
        name = os.path.basename(program[0])
    wanted = outputs.Outputs.of(args, table=False)
    outputs.check_paths(wanted)
    # What a learner reads goes to standard error when standard output
    # carries a format.
    out = outputs.STDERR if args.tap or args.csv == "-" else outputs.STDOUT
    console = outputs.Console(out, limits, args.bless)
    stage = open_stage(args, limits, 1, learner=True)
    try:
        if args.gradescope:
            keep_answers(stage, answers(cases[0].path if base is None else base, cases))
        result = build(stage, 0, shown(name), program, cases, limits)
        if isinstance(result, Built):
            # The assembler's and the linker's warnings come first, as a
            # build shows them.
            outputs.STDERR.write(result.message)
            go_on = True
            for index, case in enumerate(cases):
                if go_on:
                    outcome, go_on = check_case(stage, result, 0, index, case, limits)
                else:
                    outcome = NOT_RUN_OUTCOME
                console.case(case, outcome)
            result = result.record(cases, limits)
    finally:
        stage.close()
    console.finish(result)
    if outputs.write_all([result], wanted, time.monotonic() - started):
        return 2
    if args.bless:
        return 1 if console.left or not result.built else 0
    return 0 if result.built and not console.failed else 1


# What a class run takes, said after a problem with either.
CLASS_ORDER = "check --class takes the cases, then the folder of submissions"


def classroom(args, limits):
    index, count = results.parse_shard(args.shard, os.environ) if args.shard else (0, 1)
    wanted = outputs.Outputs.of(args)
    outputs.check_paths(wanted, args.results)
    try:
        cases = find_cases(args.paths[0])
        classroom = find_submissions(args.paths[1], args.paths[0])
    except Usage as error:
        # A problem with either path itself (not with the points file) may
        # be the order.
        if not str(error).startswith(tuple(shown(path) + ":" for path in args.paths)):
            raise
        raise Usage(f"{error} ({CLASS_ORDER})") from None
    submissions = results.shard_of(classroom, index, count)
    if args.only:
        # The records of the named submissions, in place of theirs in the
        # class's results.
        current = results.of_shard(args.paths[0], cases, limits, index, count, classroom, [])
        found = results.update(args.results, args.only, current)
        submissions = [(name, path) for name, path in classroom if name in args.only]
    alike = {} if args.similar else None

    slots = min(args.j, max(1, len(submissions)))
    stage = open_stage(args, limits, slots, learner=False)
    if stage is None:
        return 1
    checked = [None] * len(submissions)
    try:
        keep_answers(stage, answers(args.paths[0], cases) + submissions_files(classroom))

        def build_one(slot, number):
            name, path = submissions[number]
            keep = None if alike is None else lambda found: alike.__setitem__(name, found)
            checked[number] = build(stage, slot, shown(name), path, cases, limits, alike=keep)
            return len(cases) if isinstance(checked[number], Built) else 0

        def check_one(slot, number, index):
            return check_case(stage, checked[number], slot, index, cases[index], limits)[1]

        schedule.run(len(submissions), slots, build_one, check_one)
    finally:
        stage.close()
    checked = [found.record(cases, limits) if isinstance(found, Built) else found for found in checked]

    if args.only:
        found = results.replaced(found, [name for name, _ in submissions], checked)
        results.write(args.results, found)
        checked = found.records
    elif args.results:
        found = results.of_shard(args.paths[0], cases, limits, index, count, classroom, checked)
        results.write(args.results, found)
    similar = None
    if alike is not None:
        similar = similarity.class_pairs([alike[name] for name, _ in submissions if name in alike])
    return 2 if outputs.write_all(checked, wanted, similar=similar) else 0


def merged(args):
    """What a class run prints and writes, from the results of its shards."""
    wanted = outputs.Outputs.of(args)
    outputs.check_paths(wanted)
    found = results.merge(args.paths)
    return 2 if outputs.write_all(found.records, wanted) else 0
