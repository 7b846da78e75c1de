"""Everything the kit writes from the results of a class (or of a learner's
one submission), where the options ask for it (write_all): the table, the
CSV, a report for each submission, the formats that graders read; and what
a learner reads as each case ends (Console), with --bless's merge."""
import csv
import os
import subprocess
import sys
import unicodedata
from dataclasses import dataclass

from kitcheck import formats, page, summary
from kitcheck.report import (
    explained,
    readable_diff,
    spreadsheet_text,
    student_report,
    table_rows,
)
from kitcheck.result import CRASH, ERROR, FAIL, PASS
from kitcheck.text import shown
from kitcheck.usage import Usage


# A longer diff shows its start, and how many of its lines were left out.
SHOWN_DIFF_LINES = 200
SHOWN_DIFF_BYTES = 16 << 10


def show_diff(out, diff):
    """Writes a diff (a text) as a learner reads it: the case's name in its
    header escaped as the kit's own lines show it, blanks made visible where
    they alone differ, and its start when it is long."""
    lines = readable_diff(diff).splitlines(keepends=True)
    room = SHOWN_DIFF_BYTES
    for shown_lines, line in enumerate(lines):
        if shown_lines < 2 and line[:4] in ("--- ", "+++ "):
            line = line[:4] + shown(line[4:-1]) + "\n"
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


def write_all(submissions, outputs, similar=None):
    """Writes every output that outputs asks for, from the results of the
    submissions (a list of result.SubmissionResult, each with its cases in
    the same order) and the alike pairs among them (similarity.class_pairs;
    None when they were not looked for)."""
    try:
        write_each(submissions, outputs, similar)
    except OSError as error:
        raise Usage(f"{shown(error.filename or '')}: {error.strerror}") from None


def write_each(submissions, outputs, similar):
    print_notes(submissions, file=sys.stderr)
    glance = summary.of(submissions)
    if outputs.table:
        on_stdout = outputs.tap or outputs.csv == "-"
        rows = table_rows(submissions)
        if all(submission.built for submission in submissions):
            rows = [row[:-1] for row in rows]
        out = sys.stderr if on_stdout else sys.stdout
        print_table(rows, file=out)
        if submissions:
            print(file=out)
            print_table(summary.case_rows(glance), file=out)
            print(summary.scores_line(glance), file=out)
    if outputs.csv:
        write_csv(outputs.csv, submissions)
    if outputs.summary:
        write_summary(outputs.summary, glance)
    if outputs.html:
        write_file(outputs.html, page.html(submissions, glance, similar, outputs.title))
    if outputs.report:
        write_reports(outputs.report, submissions)
    if outputs.json:
        write_file(outputs.json, formats.kit_json(submissions, glance, similar))
    if outputs.junit:
        write_file(outputs.junit, formats.junit(submissions))
    if outputs.gradescope:
        write_file(outputs.gradescope, formats.gradescope(submissions[0]))
    if outputs.tap:
        sys.stdout.write(formats.tap(submissions))
        sys.stdout.flush()


def print_notes(submissions, file):
    """A line for each file of a submission that the kit left out, and for
    each case whose result could not be read."""
    for submission in submissions:
        for name, why in submission.left_out:
            print(f"kit: {submission.name}/{shown(name)} skipped: {why}", file=file)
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


def write_csv(path, submissions):
    # The names are the students' and the teacher's; the other cells are the
    # kit's own words and numbers.
    rows = table_rows(submissions, message=1 << 10)
    header = rows[0]
    table = [header[:6] + [spreadsheet_text(name) for name in header[6:-1]] + header[-1:]]
    table += [[spreadsheet_text(row[0])] + row[1:-1] + [spreadsheet_text(row[-1])] for row in rows[1:]]
    if path == "-":
        csv.writer(sys.stdout).writerows(table)
        sys.stdout.flush()
        return
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows(table)


def write_summary(path, glance):
    # The cases' names are the teacher's; the other texts are numbers.
    rows = summary.csv_sections(glance)
    rows = [[spreadsheet_text(cell) if isinstance(cell, str) else cell for cell in row] for row in rows]
    with open(path, "w", newline="") as f:
        csv.writer(f).writerows(rows)


def report_name(name):
    """A submission's report file: its name (shown, without / or a leading
    dot) and .txt."""
    name = name.replace("/", "_")
    return ("_" + name if name.startswith(".") else name) + ".txt"


def write_reports(folder, submissions):
    os.makedirs(folder, exist_ok=True)
    for submission in submissions:
        with open(os.path.join(folder, report_name(submission.name)), "w", encoding="utf-8") as f:
            f.write(student_report(submission))


class Console:
    """What a learner reads as the cases run: for each case that did not pass,
    its diff and what ended it (for a hidden case, its status alone), and
    what --bless did with it; at the end, the counts."""

    def __init__(self, out, limits, bless):
        self.out = out
        self.limits = limits
        self.bless = bless
        self.passed = self.failed = self.written = self.left = 0

    def case(self, case, outcome):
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
            sys.stderr.write(result.message)
            self.out.write(b"the program was not built, so no case ran\n")
        elif self.bless:
            line = f"{self.passed} passed, {self.written} written"
            line += f", {self.left} left as they were" if self.left else ""
            self.out.write(f"{line}\n".encode())
        else:
            self.out.write(f"{self.passed} passed, {self.failed} failed\n".encode())
        self.out.flush()


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_gradescope_failure(path, message):
    """Gradescope's results for a check that could not run: why, and no
    score."""
    write_file(path, formats.gradescope_failure(message + "\n"))
