"""What the kit's reports say, as text, from the results of a class (or of a
learner's one submission): why a case ended, the table's rows, a failing
case's diff made readable, and a student's report. Writing them, and the
graders' formats (formats.py), is outputs.py's."""
from kitcheck.result import BUILD_FAILED, CRASH, NO_SOURCE
from kitcheck.sandbox import sandbox_memory


def explained(outcome, limits):
    """What ended a case, in words."""
    if outcome.status is CRASH and outcome.why == "memory":
        return f"the sandbox ran out of memory, {sandbox_memory(limits)} bytes"
    if outcome.status is CRASH and outcome.why.startswith("load:") and outcome.why[5:].isdigit():
        needed = int(outcome.why[5:])
        return (
            f"the memory limit stopped the program as it loaded: its code, data and .bss take {needed} bytes,"
            f" {needed - limits.memory} more than the limit, {limits.memory} (--memory)"
        )
    if outcome.status is CRASH:
        return f"a program ended by {outcome.why}"
    return {
        "cpu": f"a program ran out of CPU time, {limits.cpu} s",
        "wall": f"the case ran out of wall time, {limits.wall:g} s",
        "output": f"the case printed more than {limits.output} bytes",
        "file": f"a program wrote a file beyond {limits.file_size} bytes",
        "stop-after": f"not run: {limits.stop_after} of the submission's cases ran out of time (--stop-after)",
    }.get(outcome.why, outcome.why)


def number(value):
    """Points as a person writes them: 2, 1.5."""
    return f"{value:g}"


def first_line(text, most):
    line = next((line for line in text.splitlines() if line.strip()), "")
    return line if len(line) <= most else line[: most - 3] + "..."


# The longest build message that the table shows.
TABLE_MESSAGE = 60


def fixed_columns(submissions):
    """The table's columns before the cases': a traced run's counts the
    tracer's warnings of each submission too."""
    columns = ["submission", "build", "passed", "total", "score", "maximum"]
    return columns + ["warnings"] if any(s.traced for s in submissions) else columns


def table_rows(submissions, message=TABLE_MESSAGE):
    """The class's table: a header, then a row for each submission; numbers
    as numbers, and at the end of a row that did not build, the first line
    of its build's message."""
    names = [case.name for case in submissions[0].cases] if submissions else []
    fixed = fixed_columns(submissions)
    rows = [fixed + names + ["message"]]
    for submission in submissions:
        cells = [str(case.status) if submission.built else "-" for case in submission.cases]
        counts = [str(len(submission.cases)), number(submission.score), number(submission.maximum)]
        if "warnings" in fixed:
            counts.append(str(submission.warnings) if submission.built else "-")
        rows.append(
            [submission.name, submission.build, str(submission.passed)]
            + counts
            + cells
            + ["" if submission.built else first_line(submission.message, message)]
        )
    return rows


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


# A report's line on the build, for each of the table's build statuses.
BUILD_LINES = {
    "ok": "Build: ok\n",
    BUILD_FAILED.name: "Build: failed, so no case ran\n",
    NO_SOURCE.name: "Build: no assembly source, so no case ran\n",
}


def report_head(submission):
    """The start of a submission's report: its points and counts, whether it
    built, and the build's messages."""
    out = [
        f"{submission.name}: {points(submission.score, submission.maximum)},"
        f" {submission.passed} of {len(submission.cases)} cases passed\n\n",
        BUILD_LINES[submission.build],
    ]
    if submission.message:
        out.append(indented(submission.message))
    return "".join(out)


# A case's part of what a student reads holds at most this many characters.
MOST_CASE_TEXT = 8 << 10

# A line repeated more times than this in a row is shown once, with a count.
MOST_REPEATS = 2


def collapsed(text):
    """text with each line that repeats more than MOST_REPEATS times in a
    row shown once, followed by how many more times it came."""
    lines = text.splitlines(keepends=True)
    out = []
    start = 0
    while start < len(lines):
        end = start
        while end < len(lines) and lines[end] == lines[start]:
            end += 1
        if end - start > MOST_REPEATS:
            out += [lines[start], f"... (the line above, {end - start - 1} more times)\n"]
        else:
            out += lines[start:end]
        start = end
    return "".join(out)


def cut(text, most=MOST_CASE_TEXT):
    """text, cut after its last whole line within most characters, with a
    line that says how much was cut."""
    if len(text) <= most:
        return text
    kept = text[: text.rfind("\n", 0, most) + 1] or text[:most] + "\n"
    return kept + f"... ({len(text) - len(kept)} more characters of this case cut)\n"


def case_details(case):
    """What a student reads of a case that did not pass, after its status:
    its hint, then its commands, its diff (repeated lines collapsed) and the
    tracer's findings, the whole cut to MOST_CASE_TEXT, or, for a hidden
    case, only that it is."""
    hint = f"Hint: {case.hint}\n" if case.hint else ""
    if case.hidden:
        return hint + "(a hidden case: its commands and diff are not shown)\n"
    text = hint + "Commands:\n" + indented(case.commands)
    if case.diff:
        text += "Diff (- expected, + actual):\n" + indented(readable_diff(collapsed(case.diff)))
    return cut(text + findings_text(case))


def findings_text(case):
    """The tracer's findings as a student reads them ("" for a hidden case:
    they tell its input's ways through the program, as its diff would)."""
    if case.hidden or not case.findings:
        return ""
    return "Tracer's findings:\n" + indented("\n".join(case.findings))


def passed_details(case):
    """What a student reads of a case that passed: the tracer's findings, if
    any (a passing program may still break the calling convention)."""
    return cut(findings_text(case))


def student_report(submission):
    """The report of one submission, as the student may read it: the build's
    messages, then each case with its status and points, and the details
    of each that did not pass."""
    out = [report_head(submission)]
    for case in submission.cases:
        out.append("\n" + case_heading(case))
        if submission.built:
            out.append(indented(passed_details(case) if case.passed else case_details(case)))
    return "".join(out)


def indented(text, by="  "):
    return "".join(by + line + "\n" for line in text.splitlines())
