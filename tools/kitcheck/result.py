"""What checking found: the statuses of a case, each declared once (its name
in the table, whether it counts as a failure, what it means), and the records
of a case and of a submission that the reports read."""
from dataclasses import dataclass, field

from kitcheck import record


@dataclass(frozen=True)
class Status:
    name: str
    failure: bool
    meaning: str

    def __str__(self):
        return self.name


PASS = Status("pass", False, "printed what it must")
FAIL = Status("fail", True, "printed something else, or ended with another status")
TIMEOUT = Status(record.TIMEOUT, True, "a program ran out of CPU time, or the case out of wall time")
CRASH = Status(record.CRASH, True, "failed, and a program in it ended by a signal")
OUTPUT_LIMIT = Status(
    record.OUTPUT_LIMIT,
    True,
    "printed more than the output limit, or a program wrote a file beyond the file size limit",
)
BUILD_FAILED = Status("build-failed", True, "the submission did not assemble or link (no case ran)")
ERROR = Status("error", True, "its result could not be read (the kit says why in one line)")

STATUSES = {status.name: status for status in (PASS, FAIL, TIMEOUT, CRASH, OUTPUT_LIMIT, BUILD_FAILED, ERROR)}


@dataclass
class Outcome:
    """How a case went: its status, what ended it (the WHY of a line of its
    record: a limit, or the signal of a crash; for an error, why its result
    could not be read; "" when nothing did), cram's
    diff (a list of lines, as bytes) and the actual output (None when cram
    skipped the case)."""

    status: Status
    why: str = ""
    diff: list = field(default_factory=list)
    actual: list | None = None


@dataclass
class Checked:
    """A submission of a class: its name as shown, whether it built, its
    cases' outcomes, in the order of the cases (none when it did not build),
    and the files of it that the kit left out, each with the reason."""

    name: str
    built: bool
    outcomes: list = field(default_factory=list)
    left_out: list = field(default_factory=list)

    @property
    def passed(self):
        return sum(outcome.status is PASS for outcome in self.outcomes)
