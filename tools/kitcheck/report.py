"""What the kit prints and writes: names as it shows them, a failing case's
diff and why it ended, --bless's merge, the class's table and its CSV."""
import csv
import os
import subprocess
import unicodedata

from kitcheck.result import CRASH, ERROR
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
    """cram's diff, its start when it is long; the case's name in its header
    escaped as the kit's own lines show it."""
    room = SHOWN_DIFF_BYTES
    for shown_lines, line in enumerate(diff):
        if shown_lines < 2 and line[:4] in (b"--- ", b"+++ "):
            line = line[:4] + shown(os.fsdecode(line[4:-1])).encode() + b"\n"
        if shown_lines == SHOWN_DIFF_LINES or room <= 0:
            out.write(f"... ({len(diff) - shown_lines} lines of the diff left out)\n".encode())
            return
        if len(line) > room:
            line = line[:room] + b"...\n"
        out.write(line)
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


def table_rows(case_names, checked):
    """The class's table: a header, then a row for each submission."""
    rows = [["submission", "build", "passed"] + [shown(name) for name in case_names]]
    for submission in checked:
        if submission.built:
            rows.append([submission.name, "ok", f"{submission.passed}/{len(case_names)}"]
                        + [str(outcome.status) for outcome in submission.outcomes])
        else:
            rows.append([submission.name, "build-failed", f"0/{len(case_names)}"] + ["-"] * len(case_names))
    return rows


def print_notes(case_names, checked, file):
    """A line for each file of a submission that the kit left out, and for
    each case whose result could not be read."""
    for submission in checked:
        for name, why in submission.left_out:
            print(f"kit: {submission.name}/{shown(name)} skipped: {why}", file=file)
        for name, outcome in zip(case_names, submission.outcomes):
            if outcome.status is ERROR:
                print(f"kit: {submission.name}: {shown(name)}: error ({outcome.why})", file=file)


def width(text):
    """The columns that text takes on a terminal: two for a wide character,
    none for a combining one."""
    return sum(
        0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text
    )


def print_table(rows):
    widths = [max(width(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell + " " * (column - width(cell)) for cell, column in zip(row, widths)).rstrip())


def write_csv(path, rows):
    # The names are the students' and the teacher's; the other cells are the
    # kit's own words.
    header = rows[0]
    table = [header[:3] + [spreadsheet_text(name) for name in header[3:]]]
    table += [[spreadsheet_text(row[0])] + row[1:] for row in rows[1:]]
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
