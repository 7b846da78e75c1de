"""Everything the kit writes from the results of a class (or of a learner's
one submission), where the options ask for it (write_all): the table, the
CSV, a report for each submission, the formats that graders read; and what
a learner reads as each case ends (Console), with --bless's merge.

Every path is checked before the first build (check_paths), the files are
written before anything goes to standard output, and a standard output that
its reader closed early (a pager quit, | head) loses what was to go there,
nothing else (Standard)."""
import csv
import io
import os
import subprocess
import unicodedata
from dataclasses import dataclass

from kitcheck import formats, page, summary
from kitcheck.files import Unwritable, open_folder, write_file, write_into
from kitcheck.report import (
    collapsed,
    explained,
    fixed_columns,
    readable_diff,
    spreadsheet_text,
    student_report,
    table_rows,
)
from kitcheck.result import CRASH, ERROR, FAIL, PASS, warnings_in
from kitcheck.text import shown, visible
from kitcheck.usage import Usage


# A longer diff shows its start, and how many of its lines were left out.
SHOWN_DIFF_LINES = 200
SHOWN_DIFF_BYTES = 16 << 10


def show_diff(out, diff):
    """Writes a diff (a text) as a learner reads it: the case's name in its
    header escaped as the kit's own lines show it, blanks made visible where
    they alone differ, and its start when it is long."""
    lines = readable_diff(collapsed(diff)).splitlines(keepends=True)
    room = SHOWN_DIFF_BYTES
    for shown_lines, line in enumerate(lines):
        if shown_lines < 2 and line[:4] in ("--- ", "+++ "):
            line = line[:4] + shown(line[4:-1]) + "\n"
        else:
            line = visible(line)
        if shown_lines == SHOWN_DIFF_LINES or room <= 0:
            out.write(f"... ({len(lines) - shown_lines} lines of the diff left out)\n".encode())
            return
        if len(line) > room:
            line = line[:room] + "...\n"
        out.write(line.encode("utf-8", "surrogateescape"))
        room -= len(line)


# An output line that cram would read back as a command ("$ ") or as the
# rest of one ("> ") is written with its first character escaped.
COMMAND_LIKE = {ord("$"): rb"\x24", ord(">"): rb"\x3e"}


def blessed_line(line):
    """A line of cram's diff as --bless writes it into the case."""
    text = line[3:]
    if not line.startswith(b"+  ") or text[:2] not in (b"$ ", b"> "):
        return line
    escaped = COMMAND_LIKE[text[0]] + text[1:]
    if escaped.endswith(b" (esc)\n"):
        return b"+  " + escaped
    if escaped.endswith(b" (no-eol)\n"):
        return b"+  " + escaped[: -len(b" (no-eol)\n")] + b" (no-eol) (esc)\n"
    return b"+  " + escaped[:-1] + b" (esc)\n"


def bless(path, diff):
    """cram's merge of the actual output into the case, answered yes."""
    result = subprocess.run(
        ["patch", "-s", "-p0", "--no-backup-if-mismatch", "-r", "-", "--", path],
        input=b"".join(map(blessed_line, diff)),
        stdout=subprocess.DEVNULL,
    )
    return result.returncode == 0


@dataclass(frozen=True)
class Outputs:
    """What to write from the results: the table and the class's summary on
    standard output (or, when standard output carries a format, on standard
    error), the CSV (a path, or "-" for standard output), the summary as CSV,
    a folder of reports, the kit's JSON, JUnit XML, TAP on standard output,
    Gradescope's results.json (for one submission), the teacher's page and
    its title."""

    table: bool = True
    csv: str | None = None
    report: str | None = None
    json: str | None = None
    junit: str | None = None
    tap: bool = False
    gradescope: str | None = None
    summary: str | None = None
    html: str | None = None
    title: str = ""

    @classmethod
    def of(cls, args, table=True):
        title = "./kit check --merge" if args.merge else ""
        if args.classroom:
            title = "./kit check: " + shown(os.path.basename(os.path.realpath(args.paths[1])))
        return cls(
            table, args.csv, args.report, args.json, args.junit, args.tap, args.gradescope,
            args.summary, args.html, title,
        )

    def files(self):
        """The files to write (a path each) and the folder of reports."""
        paths = [self.csv, self.json, self.junit, self.gradescope, self.summary, self.html]
        paths = [path for path in paths if path and path != "-"]
        return paths, self.report


def check_writable(path):
    """Raises Usage unless a file can be written at path."""
    folder = os.path.dirname(path) or "."
    if not os.path.isdir(folder):
        raise Usage(f"{shown(path)}: no folder {shown(folder)} to write it in")
    if not os.access(folder, os.W_OK) or os.path.isdir(path):
        raise Usage(f"{shown(path)}: cannot be written")


def check_paths(outputs, *more):
    """Raises Usage unless every file that outputs names (and the paths in
    more) can be written and the folder of reports made: said before the
    first build, not after the whole class ran."""
    paths, reports = outputs.files()
    for path in paths + [path for path in more if path]:
        check_writable(path)
    if reports and not os.path.isdir(reports):
        check_writable(reports)
    elif reports and not os.access(reports, os.W_OK):
        raise Usage(f"{shown(reports)}: cannot be written")


class Standard:
    """A standard stream (its descriptor), as the kit writes to it: text or
    bytes, straight through. When its reader has closed it (a pager quit,
    | head), or it was never open, what follows is dropped: the run goes on,
    and writes its files."""

    def __init__(self, fd):
        self.fd = fd
        self.open = True

    def write(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        view = memoryview(data)
        while self.open and view:
            try:
                view = view[os.write(self.fd, view) :]
            except InterruptedError:
                continue
            except (BrokenPipeError, OSError):
                self.open = False

    def flush(self):
        pass


STDOUT = Standard(1)
STDERR = Standard(2)


def write_all(submissions, outputs, seconds=0.0, similar=None):
    """Writes every output that outputs asks for, from the results of the
    submissions (a list of result.SubmissionResult, each with its cases in
    the same order) checked in seconds, and the alike pairs among them
    (similarity.class_pairs; None when they were not looked for): the files
    first, then what goes to standard output. One that cannot be written leaves the others as they
    are: it gets a line on standard error. Returns how many could not."""
    print_notes(submissions, file=STDERR)
    failed = 0
    for name, write in planned(outputs, seconds, similar, summary.of(submissions)):
        try:
            write(submissions)
        except Unwritable as error:
            print(f"kit: {error}", file=STDERR)
            failed += 1
        except OSError as error:
            print(f"kit: {shown(error.filename or name)}: {error.strerror}", file=STDERR)
            failed += 1
        except Exception as error:
            why = visible(f"{type(error).__name__}: {error}")
            print(f"kit: {shown(name)}: not written: {why}", file=STDERR)
            failed += 1
    return failed


def planned(outputs, seconds, similar, glance):
    """The outputs asked for, in the order they are written (the files, then
    standard output's): [(what, how)], how a function of the submissions;
    glance is the class's summary.of them."""
    plan = []
    if outputs.csv and outputs.csv != "-":
        plan.append((outputs.csv, lambda submissions: write_rows(outputs.csv, csv_table(submissions))))
    if outputs.summary:
        plan.append((outputs.summary, lambda submissions: write_summary(outputs.summary, glance)))
    if outputs.html:
        plan.append(
            (outputs.html, lambda submissions: write_file(outputs.html, page.html(submissions, glance, similar, outputs.title)))
        )
    if outputs.report:
        plan.append((outputs.report, lambda submissions: write_reports(outputs.report, submissions)))
    for path, make in (
        (outputs.json, lambda submissions: formats.kit_json(submissions, glance, similar)),
        (outputs.junit, formats.junit),
        (outputs.gradescope, lambda submissions: formats.gradescope(submissions[0], seconds)),
    ):
        if path:
            plan.append((path, lambda submissions, path=path, make=make: write_file(path, make(submissions))))
    if outputs.table:
        plan.append(("the table", lambda submissions: print_class_table(submissions, outputs, glance)))
    if outputs.csv == "-":
        plan.append(("the CSV", lambda submissions: csv.writer(STDOUT).writerows(csv_table(submissions))))
    if outputs.tap:
        plan.append(("TAP", lambda submissions: STDOUT.write(formats.tap(submissions))))
    return plan


def print_class_table(submissions, outputs, glance):
    """The table and the class's summary after it, on standard output unless
    it carries a format."""
    out = STDERR if outputs.tap or outputs.csv == "-" else STDOUT
    rows = table_rows(submissions)
    if all(submission.built for submission in submissions):
        rows = [row[:-1] for row in rows]
    print_table(rows, file=out)
    if submissions:
        print(file=out)
        print_table(summary.case_rows(glance), file=out)
        print(summary.scores_line(glance), file=out)


def write_rows(path, rows):
    """Writes rows as a CSV file at path."""
    text = io.StringIO(newline="")
    csv.writer(text).writerows(rows)
    write_file(path, text.getvalue())


def print_notes(submissions, file):
    """A line for each file of a submission that the kit left out, and for
    each case whose result could not be read."""
    for submission in submissions:
        for name, why in submission.left_out:
            # A class's entry that is no submission is named alone.
            where = submission.name if name == submission.name else f"{submission.name}/{name}"
            print(f"kit: {where} skipped: {why}", file=file)
        for case in submission.cases:
            if case.status == ERROR.name:
                print(f"kit: {submission.name}: {case.name}: error ({case.ended})", file=file)


def width(text):
    """The columns that text takes on a terminal: two for a wide character,
    none for a combining one."""
    return sum(
        0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text
    )


def print_table(rows, file):
    widths = [max(width(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        line = "  ".join(cell + " " * (column - width(cell)) for cell, column in zip(row, widths))
        print(line.rstrip(), file=file)


def csv_table(submissions):
    """The table's rows as CSV cells. The names are the students' and the
    teacher's; the other cells are the kit's own words and numbers."""
    rows = table_rows(submissions, message=1 << 10)
    header = rows[0]
    fixed = len(fixed_columns(submissions))
    table = [header[:fixed] + [spreadsheet_text(name) for name in header[fixed:-1]] + header[-1:]]
    return table + [[spreadsheet_text(row[0])] + row[1:-1] + [spreadsheet_text(row[-1])] for row in rows[1:]]


def write_summary(path, glance):
    # The cases' names are the teacher's; the other texts are numbers.
    rows = summary.csv_sections(glance)
    write_rows(path, [[spreadsheet_text(cell) if isinstance(cell, str) else cell for cell in row] for row in rows])


def report_name(name):
    """A submission's report file: its name (shown, without / or a leading
    dot) and .txt."""
    name = name.replace("/", "_")
    return ("_" + name if name.startswith(".") else name) + ".txt"


def write_reports(path, submissions):
    """A report for each submission, in the folder at path (made, with the
    folders above it, when missing)."""
    parent = os.path.dirname(path.rstrip("/"))
    if parent:
        os.makedirs(parent, exist_ok=True)
    folder = open_folder(path, make=True)
    try:
        for submission in submissions:
            write_into(folder, report_name(submission.name), student_report(submission))
    finally:
        os.close(folder)


class Console:
    """What a learner reads as the cases run: for each case that did not pass,
    its diff and what ended it (for a hidden case, its status alone), and
    what --bless did with it; for each case that the tracer ran, its findings
    (none for a hidden case); at the end, the counts."""

    def __init__(self, out, limits, bless):
        self.out = out
        self.limits = limits
        self.bless = bless
        self.passed = self.failed = self.written = self.left = 0
        self.warnings = None

    def case(self, case, outcome):
        self.show(case, outcome)
        if outcome.findings is None:
            return
        # A hidden case's findings are neither shown nor counted.
        shown_findings = [] if case.hidden and not self.bless else outcome.findings
        self.warnings = (self.warnings or 0) + warnings_in(shown_findings)
        if shown_findings:
            self.out.write(f"{shown(case.testname)}: the tracer's findings:\n".encode())
            self.out.write("".join(f"  {line}\n" for line in shown_findings).encode())
            self.out.flush()

    def show(self, case, outcome):
        out = self.out
        testname = shown(case.testname)
        if outcome.status is PASS:
            self.passed += 1
            return
        self.failed += 1
        hint = f"{testname}: hint: {case.hint}\n".encode() if case.hint else b""
        if case.hidden and not self.bless:
            out.write(f"{testname}: {outcome.status} (a hidden case)\n".encode() + hint)
            out.flush()
            return
        show_diff(out, b"".join(outcome.diff).decode("utf-8", "backslashreplace"))
        out.write(outcome.fault.encode())
        if outcome.status is FAIL and outcome.actual is None:
            out.write(f"{testname}: skipped by cram (empty, or its commands exited with 80)\n".encode())
        elif outcome.status is not FAIL:
            out.write(f"{testname}: {outcome.status} ({explained(outcome, self.limits)})\n".encode())
        out.write(hint)
        if self.bless:
            writable = outcome.status in (FAIL, CRASH) and outcome.actual is not None
            if writable and bless(case.path, outcome.diff):
                self.written += 1
                out.write(f"{testname}: the actual output written into it\n".encode())
            else:
                self.left += 1
                out.write(f"{testname}: left as it was\n".encode())
        out.flush()

    def finish(self, result):
        """The last lines: the build's messages when it made no program, else
        the counts."""
        if not result.built:
            STDERR.write(result.message)
            self.out.write(b"the program was not built, so no case ran\n")
        elif self.bless:
            line = f"{self.passed} passed, {self.written} written"
            line += f", {self.left} left as they were" if self.left else ""
            self.out.write(f"{line}\n".encode())
        else:
            found = ""
            if self.warnings is not None:
                found = f", {self.warnings} warning{'' if self.warnings == 1 else 's'} from the tracer"
            self.out.write(f"{self.passed} passed, {self.failed} failed{found}\n".encode())
        self.out.flush()


def write_gradescope_failure(path, message):
    """Gradescope's results for a check that could not run: why, and no
    score."""
    write_file(path, formats.gradescope_failure(message + "\n"))
