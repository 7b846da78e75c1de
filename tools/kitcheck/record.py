"""The record of a case: a file to which the case's supervisor
(tools/check-case) and each run of a program (tools/check-program, through
descriptor MARKS_FD) add a line for each limit or signal that ended
something, "STATUS WHY":
  timeout wall         the case ran out of wall time
  timeout cpu          a program's CPU time ran out
  output-limit output  the case printed more than the output limit
  output-limit file    a program wrote a file beyond the file size limit
  crash SIGNAME        a program ended by another signal
  stopped kit          the case stopped as the kit ended
"""
import os

# The descriptor on which the case's commands, and the runners of its
# programs, have the record open.
MARKS_FD = 9


def mark(status, why, fd=MARKS_FD):
    """Adds a line to the record; nothing when it is not open."""
    try:
        os.write(fd, f"{status} {why}\n".encode())
    except OSError:
        pass


def read(path):
    """The lines of a record: [(status, why)], none when there is none."""
    try:
        with open(path) as f:
            lines = [line.split() + [""] for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [(words[0], words[1]) for words in lines]
