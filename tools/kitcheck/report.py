"""What the kit prints and writes: names as it shows them, a failing case's
diff and why it ended, --bless's merge; and, from the results of a class (or
of a learner's one submission), every output that the options ask for
(write_all): the table, the CSV, a report for each submission, and the
formats that graders read (tools/kitcheck/formats.py)."""
import csv
import os
import subprocess
import sys
import unicodedata
from dataclasses import dataclass

from kitcheck.result import BUILD_FAILED, CRASH, ERROR
from kitcheck.sandbox import sandbox_memory

# A longer diff shows its start, and how many of its lines were left out.
SHOWN_DIFF_LINES = 200
SHOWN_DIFF_BYTES = 16 << 10


def shown(name):
    """A name as the kit prints it: what is not printable, escaped."""
    text = os.fsencode(name).decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode() for c in text)


def explained(outcome, limits):
    """What ended a case, in words."""
    if outcome.status is CRASH and outcome.why == "memory":
        return f"the sandbox ran out of memory, {sandbox_memory(limits)} bytes"
    if outcome.status is CRASH:
        return f"a program ended by {outcome.why}"
    return {
        "cpu": f"a program ran out of CPU time, {limits.cpu} s",
        "wall": f"the case ran out of wall time, {limits.wall:g} s",
        "output": f"the case printed more than {limits.output} bytes",
        "file": f"a program wrote a file beyond {limits.file_size} bytes",
    }.get(outcome.why, outcome.why)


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
    """What to write from the results: the table on standard output (or, when
    standard output carries a format, on standard error), the CSV (a path, or
    "-" for standard output), a folder of reports, the kit's JSON, JUnit XML,
    TAP on standard output, Gradescope's results.json (for one submission)."""

    table: bool = True
    csv: str | None = None
    report: str | None = None
    json: str | None = None
    junit: str | None = None
    tap: bool = False
    gradescope: str | None = None

    @classmethod
    def of(cls, args, table=True):
        return cls(table, args.csv, args.report, args.json, args.junit, args.tap, args.gradescope)


def write_all(submissions, outputs):
    """Writes every output that outputs asks for, from the results of the
    submissions (a list of result.SubmissionResult, each with its cases in
    the same order)."""
    try:
        write_each(submissions, outputs)
    except OSError as error:
        from kitcheck.cli import Usage

        raise Usage(f"{shown(error.filename or '')}: {error.strerror}") from None


def write_each(submissions, outputs):
    from kitcheck import formats

    print_notes(submissions, file=sys.stderr)
    if outputs.table:
        on_stdout = outputs.tap or outputs.csv == "-"
        rows = table_rows(submissions)
        if all(submission.built for submission in submissions):
            rows = [row[:-1] for row in rows]
        print_table(rows, file=sys.stderr if on_stdout else sys.stdout)
    if outputs.csv:
        write_csv(outputs.csv, submissions)
    if outputs.report:
        write_reports(outputs.report, submissions)
    if outputs.json:
        formats.write_file(outputs.json, formats.kit_json(submissions))
    if outputs.junit:
        formats.write_file(outputs.junit, formats.junit(submissions))
    if outputs.gradescope:
        formats.write_file(outputs.gradescope, formats.gradescope(submissions[0]))
    if outputs.tap:
        sys.stdout.write(formats.tap(submissions))
        sys.stdout.flush()


def number(value):
    """Points as a person writes them: 2, 1.5."""
    return f"{value:g}"


def first_line(text, most):
    line = next((line for line in text.splitlines() if line.strip()), "")
    return line if len(line) <= most else line[: most - 3] + "..."


# The longest build message that the table shows.
TABLE_MESSAGE = 60


def table_rows(submissions, message=TABLE_MESSAGE):
    """The class's table: a header, then a row for each submission; numbers
    as numbers, and at the end of a row that did not build, the first line
    of its build's message."""
    names = [case.name for case in submissions[0].cases] if submissions else []
    rows = [["submission", "build", "passed", "total", "score", "maximum"] + names + ["message"]]
    for submission in submissions:
        cells = [str(case.status) if submission.built else "-" for case in submission.cases]
        rows.append(
            [submission.name, "ok" if submission.built else BUILD_FAILED.name, str(submission.passed)]
            + [str(len(submission.cases)), number(submission.score), number(submission.maximum)]
            + cells
            + ["" if submission.built else first_line(submission.message, message)]
        )
    return rows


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


# What starts a formula in a spreadsheet, after any blanks: these
# characters, in their ASCII and their full-width forms, and a tab or a
# carriage return at the very start.
FORMULA_STARTS = set("=+-@\uff1d\uff0b\uff0d\uff20")


def spreadsheet_text(cell):
    """A name as a CSV cell that a spreadsheet shows as the text it is: one
    that starts as a formula would gets a quote in front, which spreadsheets
    take as "this is text"."""
    if cell[:1] in ("\t", "\r") or cell.lstrip()[:1] in FORMULA_STARTS:
        return "'" + cell
    return cell


# Lines of a diff that differ from their counterpart in blanks alone show each
# blank as one of these.
VISIBLE_BLANKS = str.maketrans({" ": "·", "\t": "→"})
BLANKS_NOTE = "(· a space, → a tab: the lines marked so differ in blanks alone)\n"


def readable_diff(diff):
    """cram's diff (a text) with the blanks made visible in each removed and
    added line that differs from its counterpart in blanks alone; then a
    note that says so, when there is one."""
    lines = diff.splitlines(keepends=True)
    marked = False
    i = 0
    while i < len(lines):
        removed = i
        while i < len(lines) and lines[i].startswith("-") and not lines[i].startswith("--- "):
            i += 1
        added = i
        while i < len(lines) and lines[i].startswith("+") and not lines[i].startswith("+++ "):
            i += 1
        for a, b in zip(range(removed, added), range(added, i)):
            old, new = lines[a][1:].rstrip("\n"), lines[b][1:].rstrip("\n")
            if old != new and old.split() == new.split():
                for n in (a, b):
                    body = lines[n][1:].rstrip("\n")
                    lines[n] = lines[n][0] + body[:2] + body[2:].translate(VISIBLE_BLANKS) + "\n"
                marked = True
        if i == removed:
            i += 1
    return "".join(lines) + (BLANKS_NOTE if marked else "")


def points(value, maximum):
    return f"{number(value)} of {number(maximum)} point{'' if maximum == 1 else 's'}"


def case_heading(case):
    heading = f"{case.name}: {case.status}, {points(case.points, case.maximum)}"
    if case.ended:
        heading += f" ({case.ended})"
    return heading + "\n"


def report_head(submission):
    """The start of a submission's report: its points and counts, whether it
    built, and the build's messages."""
    out = [
        f"{submission.name}: {points(submission.score, submission.maximum)},"
        f" {submission.passed} of {len(submission.cases)} cases passed\n\n",
        "Build: ok\n" if submission.built else "Build: failed, so no case ran\n",
    ]
    if submission.message:
        out.append(indented(submission.message))
    return "".join(out)


def case_details(case):
    """What a student reads of a case that did not pass, after its status:
    its commands and its diff, or, for a hidden case, only that it is."""
    if case.hidden:
        return "(a hidden case: its commands and diff are not shown)\n"
    text = "Commands:\n" + indented(case.commands)
    if case.diff:
        text += "Diff (- expected, + actual):\n" + indented(readable_diff(case.diff))
    return text


def student_report(submission):
    """The report of one submission, as the student may read it: the build's
    messages, then each case with its status and points, and the details
    of each that did not pass."""
    out = [report_head(submission)]
    for case in submission.cases:
        out.append("\n" + case_heading(case))
        if submission.built and not case.passed:
            out.append(indented(case_details(case)))
    return "".join(out)


def indented(text, by="  "):
    return "".join(by + line + "\n" for line in text.splitlines())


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
