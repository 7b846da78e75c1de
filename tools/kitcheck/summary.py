"""The class at a glance, from the records of its submissions: for each case,
how many passed it of how many and the share; for the scores, their mean,
median and distribution (how many submissions scored each score). The
table, the CSV, the kit's JSON and the teacher's page all show this one."""
import statistics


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


def number(value):
    return f"{value:g}"


def rows(summary):
    """The summary as rows of text, for the table and the CSV: the cases'
    rows, then the scores'."""
    table = [["case", "passed", "total", "share"]]
    for case in summary["cases"]:
        table.append([case["name"], str(case["passed"]), str(case["total"]), percent(case["share"])])
    scores = summary["scores"]
    table.append(["scores", "mean", "median", "maximum"])
    table.append(["", number(scores["mean"]), number(scores["median"]), number(scores["maximum"])])
    table.append(["score", "submissions"])
    table += [[number(point["score"]), str(point["count"])] for point in scores["distribution"]]
    return table
