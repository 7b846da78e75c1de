"""Finding what to check: the cases (a .t file or a folder of them) with
their points, a learner's sources and cases, and a class's submissions."""
import os
import tomllib
from dataclasses import dataclass

from kitcheck.text import shown
from kitcheck.usage import TAKES, Usage


# The file beside the cases (in their folder) that says what each is worth
# and which are hidden.
POINTS_FILE = "points.toml"


@dataclass(frozen=True)
class Case:
    """A case: its name, its file, the points it is worth, whether the
    student sees it (a hidden case counts, but its diff and commands are left
    out of all the student reads), the hint the student reads when it fails
    (hidden or not), its commands as they stand in it, and the name cram
    shows it by in a diff."""

    name: str
    path: str
    points: float = 1
    hidden: bool = False
    hint: str = ""
    commands: str = ""
    testname: str = ""


def find_cases(path):
    """The cases at path, a .t file or a folder of them, with what the points
    file beside them says of each."""
    if os.path.isdir(path):
        names = sorted(n for n in os.listdir(path) if n.endswith(".t") and not n.startswith("."))
        found = [(n[:-2], os.path.join(path, n)) for n in names if os.path.isfile(os.path.join(path, n))]
        if not found:
            raise Usage(f"{shown(path)}: no cases (.t files) in this folder")
    elif not os.path.exists(path):
        raise Usage(f"{shown(path)}: no such file or folder")
    elif not path.endswith(".t"):
        raise Usage(f"{shown(path)}: not a case (the name must end in .t) or a folder of cases")
    else:
        found = [(os.path.basename(path)[:-2], path)]
    names = {name for name, _ in found}
    settings = read_points(points_path(path), names, whole=os.path.isdir(path))
    return [
        Case(shown(name), case, **settings.get(name, {}), commands=commands(case), testname=case)
        for name, case in found
    ]


def points_path(path):
    """Where the points file of the cases at path (a .t file or a folder of
    them) would be: in their folder."""
    return os.path.join(path if os.path.isdir(path) else os.path.dirname(path) or ".", POINTS_FILE)


def read_points(path, names, whole):
    """The points file at path, checked: {case: {"points": P, "hidden": H,
    "hint": TEXT}}.
    Each table names a case; whole says that every case of the folder is
    checked, so that a table must name one of them."""
    try:
        with open(path, "rb") as f:
            try:
                data = tomllib.load(f)
            except tomllib.TOMLDecodeError as error:
                raise Usage(f"{shown(path)}: {error}") from None
    except FileNotFoundError:
        return {}
    except OSError as error:
        raise Usage(f"{shown(path)}: {error.strerror}") from None
    settings = {}
    for name, table in data.items():
        where = f"{shown(path)}: [{shown(name)}]"
        if not isinstance(table, dict):
            raise Usage(f"{where} is not a table of a case (points = N, hidden = true, hint = \"TEXT\")")
        if name not in names:
            if whole:
                raise Usage(f"{where}: no such case")
            continue
        for key, value in table.items():
            if key == "points":
                number = isinstance(value, (int, float)) and not isinstance(value, bool)
                if not number or not 0 <= value < float("inf"):
                    raise Usage(f"{where}: points must be a number, 0 or more")
            elif key == "hidden":
                if not isinstance(value, bool):
                    raise Usage(f"{where}: hidden must be true or false")
            elif key == "hint":
                if not isinstance(value, str):
                    raise Usage(f"{where}: hint must be a text")
            else:
                raise Usage(f"{where}: unknown key {shown(key)} (points, hidden, hint)")
        settings[name] = table
    return settings


def commands(path):
    """A case's commands: its lines that start with "  $ " or "  > "."""
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "backslashreplace").splitlines()
    except OSError:
        return ""
    return "".join(line[2:] + "\n" for line in lines if line.startswith(("  $ ", "  > ")))


def is_source(path):
    name = os.path.basename(path)
    return name.endswith(".asm") and len(name) > 4


def learner_cases(paths):
    """A learner's program and cases, from the command line: sources, or a
    folder of them, then the cases unless they lie beside the first source.
    Returns (program, cases, base): program is the folder or the list of
    sources; base is the folder of the cases that their names are shown
    under (None when each is shown by its path)."""
    if os.path.isdir(paths[0]):
        if len(paths) != 2:
            raise Usage(f"{shown(paths[0])}: a folder of sources takes its cases after it (FOLDER CASES)")
        return paths[0], find_cases(paths[1]), paths[1] if os.path.isdir(paths[1]) else None
    count = 0
    while count < len(paths) and (is_source(paths[count]) or count == 0):
        count += 1
    sources, rest = paths[:count], paths[count:]
    for source in sources:
        if not is_source(source):
            raise Usage(f"{shown(source)}: not an assembly source (the name must end in .asm)")
        if not os.path.isfile(source):
            raise Usage(f"{shown(source)}: no such file")
    names = [os.path.basename(source) for source in sources]
    for name in names:
        if names.count(name) > 1:
            raise Usage(f"{shown(name)}: two sources of that name (the sources need names of their own)")
    if len(rest) > 1:
        raise Usage(TAKES)
    if rest:
        return sources, find_cases(rest[0]), rest[0] if os.path.isdir(rest[0]) else None
    stem = sources[0][:-4]
    if os.path.isfile(stem + ".t"):
        return sources, find_cases(stem + ".t"), None
    if os.path.isdir(stem + ".tests"):
        return sources, find_cases(stem + ".tests"), stem + ".tests"
    raise Usage(f"{shown(sources[0])}: no cases beside it ({shown(stem)}.t or {shown(stem)}.tests/)")


def find_submissions(folder, cases_path):
    """The submissions in folder: [(name, path)], an entry each, sorted
    bytewise by name, so that each has a row (one that is neither a folder
    nor an .asm file, or a link, has no source). Hidden entries and the
    cases are left out."""
    if not os.path.exists(folder):
        raise Usage(f"{shown(folder)}: no such folder")
    if not os.path.isdir(folder):
        raise Usage(f"{shown(folder)}: not a folder")
    cases_path = os.path.realpath(cases_path)
    return [
        (name, os.path.join(folder, name))
        for name in sorted(os.listdir(folder), key=os.fsencode)
        if not name.startswith(".") and os.path.realpath(os.path.join(folder, name)) != cases_path
    ]
