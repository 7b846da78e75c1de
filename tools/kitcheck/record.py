"""The record of a case: a file to which the case's supervisor
(check-case) and each run of a program (check-program, through
descriptor 9; both in tools/runner, case_record.h) add a line for each limit or signal that ended
something, "STATUS WHY":
  timeout wall         the case ran out of wall time (its supervisor's
                       line, and a program's that it stopped)
  timeout cpu          a program's CPU time ran out
  output-limit output  the case printed more than the output limit
  output-limit file    a program wrote a file beyond the file size limit
  crash load:BYTES     a program could not load: its code, data and .bss
                       take BYTES, beyond the memory limit
  crash SIGNAME        a program ended by another signal
  crash memory         the kernel killed a process of the sandbox for want
                       of memory (the sandbox's control group)
  stopped kit          the case stopped as the kit ended
  report HEX           a line of a program's fault report (tools/fault-report),
                       its bytes in hexadecimal ("-" for an empty line)
  finding HEX          a line of what the kit's tracer found in a program
                       (--trace), in the same form
"""
# The statuses that a record holds (the kit's statuses of the same names,
# kitcheck/result.py), and what check-case writes when the case stopped as
# the kit ended.
TIMEOUT = "timeout"
OUTPUT_LIMIT = "output-limit"
CRASH = "crash"
STOPPED = "stopped"
REPORT = "report"
FINDING = "finding"

# A record holds a few lines; one that is longer was not written by the kit.
MOST_BYTES = 1 << 16


class Unreadable(Exception):
    """A record that the kit did not write as it stands."""


def read(path, statuses):
    """The lines of a record: [(status, why)], none when there is none.
    Raises Unreadable unless each line is a status of statuses and a word."""
    try:
        with open(path, "rb") as f:
            data = f.read(MOST_BYTES + 1)
    except FileNotFoundError:
        return []
    if len(data) > MOST_BYTES:
        raise Unreadable("its record is longer than the kit writes")
    lines = []
    for line in data.splitlines():
        words = line.split()
        if len(words) != 2 or not all(word.isascii() and word.decode().isprintable() for word in words):
            raise Unreadable("its record holds a line that the kit did not write")
        status, why = (word.decode() for word in words)
        if status not in statuses:
            raise Unreadable(f"its record holds an unknown status, {status}")
        lines.append((status, why))
    return lines


def told_lines(lines, status):
    """The text lines that a record's lines of status (REPORT or FINDING)
    hold, decoded."""
    told = []
    for end, why in lines:
        if end == status:
            try:
                told.append(b"" if why == "-" else bytes.fromhex(why))
            except ValueError:
                raise Unreadable(f"its record holds a {status} line that is not hexadecimal") from None
    return [line.decode("utf-8", "backslashreplace") for line in told]


def fault_report(lines):
    """The fault report that the report lines of a record hold, as text."""
    return "".join(line + "\n" for line in told_lines(lines, REPORT))


def findings(lines):
    """The tracer's findings that a record holds: its lines."""
    return told_lines(lines, FINDING)
