"""The class at a glance, from the records of its submissions: for each case,
how many passed it of how many and the share; for the scores, their mean,
median and distribution (how many submissions scored each score). The
table, the CSV, the kit's JSON and the teacher's page all show this one."""
import statistics

from kitcheck.report import number


def of(submissions):
    """The summary of the records (result.SubmissionResult, each with its
    cases in the same order) as the kit's JSON holds it."""
    names = [case.name for case in submissions[0].cases] if submissions else []
    total = len(submissions)
    cases = []
    for index, name in enumerate(names):
        passed = sum(submission.cases[index].passed for submission in submissions)
        hidden = submissions[0].cases[index].hidden
        cases.append({"name": name, "hidden": hidden, "passed": passed, "total": total, "share": share(passed, total)})
    scores = [submission.score for submission in submissions]
    counts = {}
    for score in scores:
        counts[score] = counts.get(score, 0) + 1
    return {
        "cases": cases,
        "scores": {
            "submissions": total,
            "maximum": submissions[0].maximum if submissions else 0,
            "mean": round(statistics.fmean(scores), 3) if scores else 0,
            "median": statistics.median(scores) if scores else 0,
            "distribution": [{"score": score, "count": counts[score]} for score in sorted(counts)],
        },
    }


def share(part, whole):
    """part of whole, a fraction rounded to 4 places (0 of none is 0)."""
    return round(part / whole, 4) if whole else 0


def percent(fraction):
    return f"{fraction * 100:.0f}%"


def case_rows(summary):
    """The cases' rows of the table that follows the class's: how many
    passed each, of how many, and the share."""
    rows = [["case", "passed", "total", "share"]]
    for case in summary["cases"]:
        rows.append([case["name"], str(case["passed"]), str(case["total"]), percent(case["share"])])
    return rows


def scores_line(summary):
    """The scores in a line: the mean, the median and how many scored each."""
    scores = summary["scores"]
    counts = ", ".join(
        f"{number(point['score'])}: {point['count']}" for point in scores["distribution"]
    )
    return (
        f"scores of {number(scores['maximum'])}: mean {number(scores['mean'])},"
        f" median {number(scores['median'])}; submissions by score: {counts or 'none'}"
    )


def csv_sections(summary):
    """The summary as CSV rows: the cases', the scores' distribution and
    their measures, each a table of its own after a blank row."""
    scores = summary["scores"]
    rows = [["case", "hidden", "passed", "total", "share"]]
    for case in summary["cases"]:
        rows.append([case["name"], str(case["hidden"]).lower(), case["passed"], case["total"], case["share"]])
    rows += [[], ["score", "submissions"]]
    rows += [[number(point["score"]), point["count"]] for point in scores["distribution"]]
    rows += [[], ["submissions", "maximum", "mean", "median"]]
    rows.append([scores["submissions"], number(scores["maximum"]), number(scores["mean"]), number(scores["median"])])
    return rows
