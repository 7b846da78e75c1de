"""The formats that graders read, each made from the same results (a list of
result.SubmissionResult): the kit's own JSON (its schema beside this file,
results.schema.json), JUnit XML, TAP version 13 and Gradescope's
results.json. What the student may read leaves out the commands and the diff
of a hidden case; only the kit's JSON, which is the teacher's, holds them."""
import json
import re
import xml.etree.ElementTree as ET

from kitcheck.report import case_details, number, passed_details, report_head
from kitcheck.result import FAIL

# The kit's JSON: the name and version of its schema. The version grows when
# a field changes its meaning or goes; a new field leaves it as it is.
SCHEMA = "kit-check-results"
VERSION = 1


def kit_json(submissions, summary, similar=None):
    """The kit's JSON: the records, the class's summary (kitcheck/summary.py)
    and the alike pairs (null when they were not looked for)."""
    document = {
        "schema": SCHEMA,
        "version": VERSION,
        "submissions": [s.to_json() for s in submissions],
        "summary": summary,
        "similar": similar,
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def case_output(submission, case):
    """What a student reads of a case: for one that did not pass, what ended
    it and its details; for one that passed, the tracer's findings; for a
    submission that did not build, the build's messages."""
    if not submission.built:
        return "The program was not built:\n" + submission.message
    if case.passed:
        return passed_details(case)
    return f"{case.status}" + (f": {case.ended}" if case.ended else "") + "\n" + case_details(case)


# XML 1.0 holds no control characters but tab and line ends, nor lone
# surrogates: those are written as \xNN.
XML_UNFIT = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")


def xml_text(text):
    return XML_UNFIT.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


def junit(submissions):
    """JUnit XML: a testsuite for each submission, a testcase for each case
    (classname: the submission); a failure for a case that printed something
    else, an error, its type the status, for one that a limit, a signal or
    the build ended or whose result could not be read."""
    top = ET.Element("testsuites", name="kit check")
    totals = {"tests": 0, "failures": 0, "errors": 0}
    all_time = 0.0
    for submission in submissions:
        failures = sum(c.status == FAIL.name for c in submission.cases)
        errors = sum(not c.passed and c.status != FAIL.name for c in submission.cases)
        time = sum(c.time for c in submission.cases)
        all_time += time
        suite = ET.SubElement(
            top,
            "testsuite",
            name=xml_text(submission.name),
            tests=str(len(submission.cases)),
            failures=str(failures),
            errors=str(errors),
            skipped="0",
            time=f"{time:.3f}",
        )
        for key, count in (("tests", len(submission.cases)), ("failures", failures), ("errors", errors)):
            totals[key] += count
        for case in submission.cases:
            element = ET.SubElement(
                suite, "testcase", name=xml_text(case.name), classname=xml_text(submission.name),
                time=f"{case.time:.3f}"
            )
            if case.passed:
                # A case that passed shows the tracer's findings as its output.
                findings = case_output(submission, case)
                if findings:
                    ET.SubElement(element, "system-out").text = xml_text(findings)
                continue
            kind = "failure" if case.status == FAIL.name else "error"
            message = case.ended or f"{case.name}: {case.status}"
            if not submission.built:
                message = next((line for line in submission.message.splitlines() if line.strip()), message)
            ET.SubElement(element, kind, message=xml_text(message), type=case.status).text = xml_text(
                case_output(submission, case)
            )
    for key, count in totals.items():
        top.set(key, str(count))
    top.set("time", f"{all_time:.3f}")
    ET.indent(top)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(top, encoding="unicode") + "\n"


# TAP's YAML blocks: texts as block scalars, kept to what YAML can hold.
YAML_UNFIT = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x84\x86-\x9f\ud800-\udfff\ufffe\uffff]")


def yaml_text(text):
    """A text as a YAML value in a TAP block: a literal block when it has
    several lines and starts with no blank (the block's indentation is then
    the first line's), else a quoted scalar (JSON's form, which YAML reads)."""
    text = YAML_UNFIT.sub(lambda m: f"\\x{ord(m.group()):02x}", text)
    text = text.replace("\u2028", " ").replace("\u2029", " ").rstrip("\n")
    if "\n" not in text or text[:1] in (" ", "\t"):
        return json.dumps(text) + "\n"
    return "|\n" + "".join(f"    {line}\n" for line in text.split("\n"))


def tap(submissions):
    """TAP version 13: a line for each case, "ok N - SUBMISSION/CASE", and
    after each that did not pass, or passed with the tracer's findings, a
    YAML block with its status, points and what the student may read of
    it."""
    cases = [(s, c) for s in submissions for c in s.cases]
    out = ["TAP version 13\n", f"1..{len(cases)}\n"]
    for number_, (submission, case) in enumerate(cases, 1):
        name = tap_description(f"{submission.name}/{case.name}")
        out.append(f"{'ok' if case.passed else 'not ok'} {number_} - {name}\n")
        output = case_output(submission, case)
        if case.passed and not output:
            continue
        block = {
            "status": json.dumps(case.status) + "\n",
            "points": number(case.points) + "\n",
            "maximum": number(case.maximum) + "\n",
            "output": yaml_text(output),
        }
        out.append("  ---\n")
        for key, value in block.items():
            out.append(f"  {key}: {value}")
        out.append("  ...\n")
    return "".join(out)


def tap_description(text):
    """A test line's description: one line, no # (a directive would start
    there), no backslash that could escape one."""
    text = "".join(c if c.isprintable() else " " for c in text)
    return text.replace("\\", "\\\\").replace("#", "\\#")


def gradescope(submission, seconds):
    """Gradescope's results.json for one submission, checked in seconds: a
    test for each case, hidden or visible as the points file says; the
    score is the sum. The autograder's log (what the kit printed) is the
    teacher's: its stdout_visibility is hidden."""
    tests = []
    for number_, case in enumerate(submission.cases, 1):
        tests.append(
            {
                "name": case.name,
                "number": str(number_),
                "score": case.points,
                "max_score": case.maximum,
                "status": "passed" if case.passed else "failed",
                "output": case_output(submission, case),
                "output_format": "text",
                "visibility": "hidden" if case.hidden else "visible",
            }
        )
    results = {
        "score": submission.score,
        "execution_time": round(seconds, 2),
        "output": report_head(submission),
        "output_format": "text",
        "stdout_visibility": "hidden",
        "tests": tests,
    }
    return json.dumps(results, indent=2, ensure_ascii=False) + "\n"


def gradescope_failure(message):
    """results.json when the check itself could not run: no score, and why."""
    return json.dumps({"score": 0, "output": message, "tests": []}, indent=2) + "\n"

