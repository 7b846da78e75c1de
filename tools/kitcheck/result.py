"""What checking found: the statuses of a case, each declared once (its name
in the table, whether it counts as a failure, what it means), and the records
of a case and of a submission that the reports read."""
from dataclasses import asdict, dataclass, field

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
NO_SOURCE = Status(
    "no-source", True, "the submission holds no assembly source (.asm) to build; its message names what it holds"
)
NOT_RUN = Status("not-run", True, "not run: as many of its submission's cases as --stop-after says ran out of time")
ERROR = Status("error", True, "its result could not be read (the kit says why in one line)")

STATUSES = {
    status.name: status
    for status in (PASS, FAIL, TIMEOUT, CRASH, OUTPUT_LIMIT, BUILD_FAILED, NO_SOURCE, NOT_RUN, ERROR)
}
# The statuses of every case of a submission that made no program: the
# table's build column shows them.
UNBUILT = (BUILD_FAILED, NO_SOURCE)


@dataclass
class Outcome:
    """How a case went: its status, what ended it (the WHY of a line of its
    record: a limit, or the signal of a crash; for an error, why its result
    could not be read; "" when nothing did), cram's
    diff (a list of lines, as bytes), the actual output (None when cram
    skipped the case), the fault reports of its programs (a text) and, when
    they ran under the tracer, its findings (lines; None: not traced)."""

    status: Status
    why: str = ""
    diff: list = field(default_factory=list)
    actual: list | None = None
    fault: str = ""
    findings: list | None = None


# A submission's build in the kit's JSON: its status for each of the table's.
BUILD_STATUSES = {"ok": "ok", BUILD_FAILED.name: "failed", NO_SOURCE.name: NO_SOURCE.name}

# Every text of a record (a diff, a build's message, the commands) is cut to
# this many bytes of UTF-8, with a note that says so.
MOST_TEXT = 64 << 10


def capped(text):
    """text, cut to MOST_TEXT bytes of UTF-8 with a last line saying so."""
    data = text.encode("utf-8", "surrogateescape")
    if len(data) <= MOST_TEXT:
        return text
    note = f"\n... (cut: {len(data) - MOST_TEXT} more bytes left out)\n"
    return data[: MOST_TEXT - len(note)].decode("utf-8", "ignore") + note


# What marks a finding of the tracer's that is a warning (a line in the
# compiler's form, FILE:LINE: warning: TEXT [RULE]).
WARNING = ": warning: "


def warnings_in(findings):
    """How many of the tracer's findings (lines) are warnings."""
    return sum(WARNING in line for line in findings)


@dataclass
class CaseResult:
    """One case of one submission, as every report reads it: its name, its
    status's name, the points it earned out of its maximum, whether it is
    hidden from the student, its wall time in seconds, what ended it (in
    words, "" when nothing did), cram's diff and the case's commands (texts,
    each capped), the hint that the student reads when it fails, and the
    lines of the tracer's findings (None when the case ran untraced; they
    change no status)."""

    name: str
    status: str
    points: float
    maximum: float
    hidden: bool = False
    time: float = 0.0
    ended: str = ""
    diff: str = ""
    commands: str = ""
    hint: str = ""
    findings: list | None = None

    @property
    def passed(self):
        return self.status == PASS.name

    @property
    def warnings(self):
        """How many of its findings are warnings (the others are the
        tracer's notes: a step limit, where a crash came from)."""
        return warnings_in(self.findings or ())

    def to_json(self):
        return asdict(self)

    @classmethod
    def from_json(cls, data):
        # Results written before hints or the tracer came hold neither.
        optional = ("hint", "findings")
        return cls(**{name: data[name] for name in cls.__dataclass_fields__ if name in data or name not in optional})


@dataclass
class SubmissionResult:
    """One submission: its name as shown, whether it built and the build's
    messages (capped), a result for each case, in the cases' order (each
    case of a submission that did not build is build-failed, worth 0), and
    the files of it that the kit left out: [(name, why)]."""

    name: str
    built: bool
    message: str = ""
    cases: list = field(default_factory=list)
    left_out: list = field(default_factory=list)

    @property
    def passed(self):
        return sum(case.passed for case in self.cases)

    @property
    def build(self):
        """ok, or why it made no program: the status of its cases,
        build-failed or no-source."""
        if self.built:
            return "ok"
        return self.cases[0].status if self.cases else BUILD_FAILED.name

    @property
    def traced(self):
        return any(case.findings is not None for case in self.cases)

    @property
    def warnings(self):
        return sum(case.warnings for case in self.cases)

    @property
    def score(self):
        return sum(case.points for case in self.cases)

    @property
    def maximum(self):
        return sum(case.maximum for case in self.cases)

    def to_json(self):
        return {
            "name": self.name,
            "build": {"status": BUILD_STATUSES[self.build], "message": self.message},
            "passed": self.passed,
            "total": len(self.cases),
            "score": self.score,
            "maximum": self.maximum,
            "cases": [case.to_json() for case in self.cases],
            "warnings": self.warnings if self.traced else None,
            "left_out": [{"name": name, "why": why} for name, why in self.left_out],
        }

    @classmethod
    def from_json(cls, data):
        return cls(
            data["name"],
            data["build"]["status"] == "ok",
            data["build"]["message"],
            [CaseResult.from_json(case) for case in data["cases"]],
            [(file["name"], file["why"]) for file in data.get("left_out", [])],
        )
