"""A shard's results and their merge.

`./kit check --class --shard I/N` checks the I-th of N shards of a class: the
submissions sorted bytewise by name, those at the positions I, I + N, I + 2N
and so on. `--results FILE` writes what it found in a file that describes
itself (JSON):
  format, version  FORMAT and VERSION
  cases            the names of the cases, and a digest of their names and
                   contents
  points           the digest of the points file, or null
  limits           the limits that the programs ran under
  shard            its index and count
  class            the names of all the submissions of the class
  submissions      the names of the shard's submissions
  records          the record of each, as the kit's JSON has it
`./kit check --merge` reads the files of a class's shards, checks that they
belong together, and gives the records of the whole class, in its order,
to the reports that a class run writes.
"""
import dataclasses
import hashlib
import json
import os

from kitcheck.cases import points_path
from kitcheck.files import write_file
from kitcheck.result import STATUSES, SubmissionResult
from kitcheck.sandbox import Limits
from kitcheck.text import shown
from kitcheck.usage import Usage

FORMAT = "kit-check-results"
VERSION = 1

# The scheduler's variables that give a shard its index, and its count, when
# --shard leaves them out: Slurm job arrays, Kubernetes Indexed Jobs, AWS
# Batch array jobs.
INDEX_VARIABLES = ("SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX")
COUNT_VARIABLES = ("SLURM_ARRAY_TASK_COUNT", "AWS_BATCH_JOB_ARRAY_SIZE")


@dataclasses.dataclass
class Results:
    """What a shard found, or, merged, the whole class."""

    case_names: list
    cases_digest: str
    points_digest: str | None
    limits: Limits
    index: int
    count: int
    classroom: list
    submissions: list
    records: list


def of_shard(cases_path, cases, limits, index, count, classroom, records):
    """The results of a run of the class (its shard, when count > 1): the
    cases found at cases_path, the class's submissions and the shard's
    records."""
    points = points_path(cases_path)
    return Results(
        case_names=[case.name for case in cases],
        cases_digest=digest([(case.name, case.path) for case in cases]),
        points_digest=digest([("", points)]) if os.path.isfile(points) else None,
        limits=limits,
        index=index,
        count=count,
        classroom=[name for name, _ in classroom],
        submissions=[name for name, _ in shard_of(classroom, index, count)],
        records=records,
    )


def parse_shard(text, environ):
    """--shard's I/N as (I, N); a part left out comes from the scheduler."""
    index, slash, count = text.partition("/")
    if not slash:
        raise Usage(f"check: --shard takes I/N, or /N to take I from the scheduler, not '{shown(text)}'")
    count = number(count, "count", COUNT_VARIABLES, environ)
    index = number(index, "index", INDEX_VARIABLES, environ)
    if count == 0:
        raise Usage("check: a class has one shard at least")
    if index >= count:
        raise Usage(
            f"check: shard {index} of {count} does not exist: the shards are 0 to {count - 1}"
            f" (a Slurm job array: --array=0-{count - 1})"
        )
    return index, count


def number(text, what, variables, environ):
    source = "--shard"
    if not text:
        given = [name for name in variables if environ.get(name, "") != ""]
        if not given:
            raise Usage(
                f"check: --shard leaves out the shard's {what}, and none of {either(variables)} is set"
            )
        source, text = given[0], environ[given[0]]
    if not (text.isascii() and text.isdigit()):
        raise Usage(f"check: {source} gives '{shown(text)}', not a shard's {what}")
    return int(text)


def either(names):
    return " or ".join(filter(None, [", ".join(names[:-1]), names[-1]]))


def shard_of(submissions, index, count):
    """The shard's part of the class's submissions, sorted by name."""
    return submissions[index::count]


def digest(named_files):
    """The digest of files, [(name, path)]: of their names and contents."""
    h = hashlib.sha256()
    for name, path in named_files:
        with open(path, "rb") as f:
            data = f.read()
        for part in (os.fsencode(name), data):
            h.update(b"%d\n" % len(part))
            h.update(part)
    return "sha256:" + h.hexdigest()


class Unreadable(Exception):
    """Results that the kit did not write as they stand."""


def write(path, results):
    """Writes the results into path, whole or not at all."""
    document = {
        "format": FORMAT,
        "version": VERSION,
        "cases": {"names": results.case_names, "digest": results.cases_digest},
        "points": results.points_digest,
        "limits": dataclasses.asdict(results.limits),
        "shard": {"index": results.index, "count": results.count},
        "class": results.classroom,
        "submissions": results.submissions,
        "records": [record.to_json() for record in results.records],
    }
    write_file(path, json.dumps(document, indent=1) + "\n")


def read(path):
    """The results in path; raises Usage when it holds none as the kit
    writes them."""
    name = shown(path)
    try:
        with open(path, "rb") as f:
            document = json.loads(f.read())
    except OSError as error:
        raise Usage(f"{name}: {error.strerror}")
    except ValueError:
        raise Usage(f"{name}: not the results of a shard (not JSON)")
    if not isinstance(document, dict) or document.get("format") != FORMAT:
        raise Usage(f"{name}: not the results of a shard (no format {FORMAT})")
    if document.get("version") != VERSION:
        version = shown(str(document.get("version")))
        raise Usage(f"{name}: results of version {version}; this kit reads version {VERSION}")
    try:
        shard = document["shard"]
        results = Results(
            case_names=document["cases"]["names"],
            cases_digest=document["cases"]["digest"],
            points_digest=document["points"],
            limits=Limits(**document["limits"]),
            index=shard["index"],
            count=shard["count"],
            classroom=document["class"],
            submissions=document["submissions"],
            records=[SubmissionResult.from_json(record) for record in document["records"]],
        )
        well_formed(results)
    except (KeyError, TypeError, AttributeError, Unreadable) as error:
        why = error if isinstance(error, Unreadable) else "a part is missing or of another kind"
        raise Usage(f"{name}: results that the kit did not write as they stand ({why})")
    return results


def well_formed(results):
    """Raises Unreadable unless the results' parts are of their kinds and
    agree with one another: a record for each of the shard's submissions,
    named as the kit shows it, with an outcome for each case."""
    texts = results.case_names + results.classroom + results.submissions
    if not all(isinstance(text, str) for text in texts):
        raise Unreadable("a name that is not text")
    if len(set(results.classroom)) != len(results.classroom):
        raise Unreadable("a submission twice in the class")
    shard = (results.index, results.count)
    if not (all(isinstance(n, int) for n in shard) and 0 <= results.index < results.count):
        raise Unreadable("a shard that does not exist")
    if len(results.records) != len(results.submissions):
        raise Unreadable("not one record for each submission")
    for name, record in zip(results.submissions, results.records):
        if record.name != shown(name):
            raise Unreadable("a record that is not of its submission")
        if [case.name for case in record.cases] != results.case_names:
            raise Unreadable("a record without a result for each case")
        if not all(case.status in STATUSES for case in record.cases):
            raise Unreadable("a result of a status that the kit does not know")


def paths_of(arguments):
    """The files that --merge names: each file given, and the .json files
    in each folder given."""
    paths = []
    for argument in arguments:
        if os.path.isdir(argument):
            found = sorted(n for n in os.listdir(argument) if n.endswith(".json") and not n.startswith("."))
            if not found:
                raise Usage(f"{shown(argument)}: no shard's results (.json files) in this folder")
            paths += [os.path.join(argument, n) for n in found]
        elif os.path.exists(argument):
            paths.append(argument)
        else:
            raise Usage(f"{shown(argument)}: no such file or folder")
    return paths


def same_checks(name, results, other, first):
    """Raises Usage unless results (named name) were checked as first (named
    other) was: against the same cases, with the same points, under the same
    limits."""
    if results.cases_digest != first.cases_digest or results.case_names != first.case_names:
        raise Usage(f"{name}: checked against other cases than {other}")
    if results.points_digest != first.points_digest:
        raise Usage(f"{name}: checked with another points file than {other}")
    if results.limits != first.limits:
        raise Usage(f"{name}: checked under other limits than {other}")


def same_class(name, results, other, first):
    if results.classroom != first.classroom:
        raise Usage(f"{name}: a shard of another class than {other} (the folders of submissions differ)")


def update(path, names, current):
    """The results in path, to which a run that checks the submissions named
    (--only NAME...) adds its records; raises Usage unless that run (current:
    its results without records) checks as they were checked, a class of the
    same submissions, and each name is one of the file's."""
    found = read(path)
    name = shown(path)
    same_checks(name, found, "this run", current)
    same_class(name, found, "this run", current)
    for only in names:
        if only not in found.submissions:
            where = "the class" if only not in found.classroom else f"shard {found.index} of {found.count}"
            raise Usage(f"{name}: {shown(only)} is not a submission of {where}")
    return found


def replaced(found, names, records):
    """found, with the records of the submissions named (in order) in place
    of their own."""
    fresh = dict(zip(names, records))
    return dataclasses.replace(
        found, records=[fresh.get(n, record) for n, record in zip(found.submissions, found.records)]
    )


def merge(arguments):
    """The results of a class's shards, merged in the class's order; raises
    Usage, with a clear message, unless they belong together: the same
    cases, points, limits, class and count, every shard once, and every
    submission of the class in exactly one of them, the one it belongs in."""
    if not arguments:
        raise Usage(
            "check --merge takes the files of a class's shards, or a folder of them (./kit check --help)"
        )
    paths = paths_of(arguments)
    shards = [(path, read(path)) for path in paths]
    first_path, first = shards[0]
    for path, results in shards[1:]:
        name, other = shown(path), shown(first_path)
        same_checks(name, results, other, first)
        if results.count != first.count:
            raise Usage(f"{name}: shard {results.index} of {results.count}, but {other} is of {first.count}")
        same_class(name, results, other, first)
    seen = {}
    for path, results in shards:
        if results.index in seen:
            twice = f"{shown(seen[results.index])} and {shown(path)}"
            raise Usage(f"shard {results.index} of {results.count} is given twice: {twice}")
        seen[results.index] = path
    missing = [str(i) for i in range(first.count) if i not in seen]
    if missing:
        raise Usage(f"shard{'s' if len(missing) > 1 else ''} {', '.join(missing)} of {first.count} missing")
    for path, results in shards:
        if results.submissions != shard_of(first.classroom, results.index, first.count):
            raise Usage(f"{shown(path)}: does not hold the submissions of shard {results.index} of its class")
    by_index = {results.index: results for _, results in shards}
    records = [by_index[i % first.count].records[i // first.count] for i in range(len(first.classroom))]
    return dataclasses.replace(first, index=0, count=1, submissions=first.classroom, records=records)
