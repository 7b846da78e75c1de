"""Finding what to check: the cases (a .t file or a folder of them), a
learner's cases beside the source, and a class's submissions."""
import os
import sys

from kitcheck.cli import Usage
from kitcheck.report import shown


def find_cases(path):
    """The cases at path, a .t file or a folder of them: [(name, path)]."""
    if os.path.isdir(path):
        names = sorted(n for n in os.listdir(path) if n.endswith(".t") and not n.startswith("."))
        cases = [(n[:-2], os.path.join(path, n)) for n in names if os.path.isfile(os.path.join(path, n))]
        if not cases:
            raise Usage(f"{shown(path)}: no cases (.t files) in this folder")
        return cases
    if not os.path.exists(path):
        raise Usage(f"{shown(path)}: no such file or folder")
    if not path.endswith(".t"):
        raise Usage(f"{shown(path)}: not a case (the name must end in .t) or a folder of cases")
    return [(os.path.basename(path)[:-2], path)]


def learner_cases(paths):
    """A learner's source and cases, from the command line: (source, cases,
    base), base being the folder of the cases that their names are shown
    under (None when each is shown by its path)."""
    source = paths[0]
    if not source.endswith(".asm") or len(os.path.basename(source)) < 5:
        raise Usage(f"{shown(source)}: not an assembly source (the name must end in .asm)")
    if not os.path.isfile(source):
        raise Usage(f"{shown(source)}: no such file")
    if len(paths) == 2:
        return source, find_cases(paths[1]), paths[1] if os.path.isdir(paths[1]) else None
    stem = source[:-4]
    if os.path.isfile(stem + ".t"):
        return source, find_cases(stem + ".t"), None
    if os.path.isdir(stem + ".tests"):
        return source, find_cases(stem + ".tests"), stem + ".tests"
    raise Usage(f"{shown(source)}: no cases beside it ({shown(stem)}.t or {shown(stem)}.tests/)")


def find_submissions(folder, cases_path):
    """The submissions in folder: [(name, path)], each a folder or an .asm
    file, sorted bytewise by name. Hidden entries and the cases are left out silently; a link, or
    anything else, with a line that says so."""
    if not os.path.isdir(folder):
        raise Usage(f"{shown(folder)}: no such folder")
    submissions = []
    cases_path = os.path.realpath(cases_path)
    for name in sorted(os.listdir(folder), key=os.fsencode):
        path = os.path.join(folder, name)
        if name.startswith(".") or os.path.realpath(path) == cases_path:
            continue
        if os.path.islink(path):
            print(f"kit: {shown(name)} skipped: a link, not a submission", file=sys.stderr)
        elif os.path.isdir(path) or (name.endswith(".asm") and os.path.isfile(path)):
            submissions.append((name, path))
        else:
            print(f"kit: {shown(name)} skipped: neither a folder nor an .asm file", file=sys.stderr)
    return submissions
