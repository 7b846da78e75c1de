"""Submissions alike after what copying changes is taken away.

Each submission's sources are read as NASM assembled them: its preprocessor's
output (nasm -E, run in the submission's sandbox), so that a macro counts as
the instructions it stands for. Of that output, the lines of the submission's
own files make a stream of instructions, normalised:
  - comments and blanks go (the preprocessor drops comments; blanks are
    collapsed);
  - a name that the submission defines (a label, a routine, a local label,
    an equ) becomes "L"; a name it does not define (the library's routines,
    a macro's) stays, as it means the same in every submission;
  - a number is read as its value, however written (0x10, 10h, 16, 0q20);
  - the general registers are renamed consistently within a routine, in the
    order they first appear, their width kept (eax, ax, al: one register);
    the stack and frame pointers keep their names;
  - the stream is cut into routines at each label that is not local (not
    starting with "."), and each routine fingerprinted alone, so that the
    order of the routines does not matter.
Each routine's instructions are hashed k at a time (k-grams), and of each
window of W consecutive hashes the least is kept (winnowing: Schleimer,
Wilkerson and Aiken, "Winnowing: local algorithms for document
fingerprinting", SIGMOD 2003): two submissions that share a run of K + W - 1
instructions share a fingerprint, and a run shorter than K shares none.

Fingerprints that more than half of a class of four or more share are the
exercise's (its frame, its library calls), not a copy's, and are left out.
A pair's score is the share of the smaller set of fingerprints that the other
holds; a pair is reported at THRESHOLD or more, with the regions (a file's
lines, in each) that the shared fingerprints cover.
"""
import hashlib
import re
from dataclasses import dataclass

# Instructions in a k-gram, and k-grams in a winnowing window.
K = 5
W = 4
# The least score of a pair that is reported (the README says how it was
# chosen).
THRESHOLD = 0.7
# The most pairs told: a class in which many are alike has a problem that a
# longer list does not show better.
MOST_PAIRS = 100
# Fingerprints in more than this share of a class of at least FEW_SUBMISSIONS
# are the exercise's.
COMMON_SHARE = 0.5
FEW_SUBMISSIONS = 4

# The general registers, by family: each name, with its width.
FAMILIES = {}
for family, names in {
    "a": "rax eax ax al ah",
    "b": "rbx ebx bx bl bh",
    "c": "rcx ecx cx cl ch",
    "d": "rdx edx dx dl dh",
    "si": "rsi esi si sil",
    "di": "rdi edi di dil",
    **{f"r{n}": f"r{n} r{n}d r{n}w r{n}b" for n in range(8, 16)},
}.items():
    for width, name in zip(("q", "d", "w", "b", "h"), names.split()):
        FAMILIES[name] = (family, width)

TOKEN = re.compile(r"""'[^']*'|"[^"]*"|`[^`]*`|[A-Za-z_.$?@][\w.$?@#~]*|[0-9][\w.]*|\S""")
LINE_MARK = re.compile(r"%line (\d+)(?:\+(\d+))? (.*)")
# What follows a label written without its colon: data, or an equ.
DATA = {"db", "dw", "dd", "dq", "dt", "do", "dy", "dz", "resb", "resw", "resd", "resq", "rest", "equ"}


def read_preprocessed(text, own):
    """The lines of own files in NASM's preprocessed output:
    [(file, line number, text)], in the order NASM read them. own is the set
    of the submission's file names."""
    lines = []
    file, number, step = None, 1, 1
    for line in text.splitlines():
        mark = LINE_MARK.fullmatch(line)
        if mark:
            number, step, file = int(mark.group(1)), int(mark.group(2) or 1), mark.group(3)
            continue
        if file in own and line.strip():
            lines.append((file, number, line.strip()))
        number += step
    return lines


def value(token):
    """A number's value as text, however NASM lets it be written; None for
    what is not a number."""
    text = token.lower().replace("_", "")
    for prefix, base in (("0x", 16), ("0h", 16), ("0o", 8), ("0q", 8), ("0b", 2), ("0y", 2), ("0d", 10)):
        if text.startswith(prefix):
            return parse(text[2:], base)
    for suffix, base in (("h", 16), ("x", 16), ("o", 8), ("q", 8), ("b", 2), ("y", 2), ("d", 10)):
        if text.endswith(suffix) and text[:1].isdigit():
            return parse(text[:-1], base)
    if text.startswith("$") and len(text) > 1 and text[1:2].isdigit():
        return parse(text[1:], 16)
    return parse(text, 10)


def parse(digits, base):
    try:
        return str(int(digits, base))
    except ValueError:
        return None


def statements(lines):
    """Each line as (label, tokens): the label it defines (or None) and the
    tokens of the rest, comments left out."""
    out = []
    for file, number, text in lines:
        tokens = TOKEN.findall(text)
        if ";" in tokens:
            tokens = tokens[: tokens.index(";")]
        label = None
        if len(tokens) >= 2 and tokens[1] == ":" and TOKEN.fullmatch(tokens[0]):
            label, tokens = tokens[0], tokens[2:]
        elif len(tokens) >= 2 and tokens[1].lower() in DATA and tokens[0][0] not in "[%":
            label, tokens = tokens[0], tokens[1:]
        out.append((file, number, label, tokens))
    return out


def routines(lines):
    """The normalised routines of a submission's lines: a list of
    [(instruction, (file, line))]."""
    parsed = statements(lines)
    defined = {label for _, _, label, _ in parsed if label}
    found, current, registers = [], [], {}
    for file, number, label, tokens in parsed:
        if label and not label.startswith("."):
            if current:
                found.append(current)
            current, registers = [], {}
        if not tokens or tokens[0].startswith("["):
            # A directive (section, global, extern) is no instruction.
            continue
        words = []
        for token in tokens:
            lower = token.lower()
            if lower in FAMILIES:
                family, width = FAMILIES[lower]
                words.append(f"r{registers.setdefault(family, len(registers))}{width}")
            elif token in defined:
                words.append("L")
            elif token[0].isdigit() or (token[0] == "$" and token[1:2].isdigit()):
                words.append(value(token) or token)
            else:
                words.append(lower)
        current.append((" ".join(words), (file, number)))
    if current:
        found.append(current)
    return found


def hashed(text):
    return int.from_bytes(hashlib.blake2b(text.encode(), digest_size=8).digest(), "big")


def fingerprints(routine_list, k=K, w=W):
    """The winnowed fingerprints of the routines: {hash: [(file, first line,
    last line)]}, the places of the k-grams that each came from. A routine
    shorter than a k-gram gives its whole as one."""
    found = {}
    for routine in routine_list:
        grams = []
        for start in range(max(1, len(routine) - k + 1)):
            gram = routine[start : start + k]
            if len(gram) < min(k, 3):
                continue
            grams.append((hashed("\n".join(text for text, _ in gram)), gram))
        chosen = set()
        for start in range(max(1, len(grams) - w + 1)):
            window = grams[start : start + w]
            if window:
                # The rightmost least hash of the window, as the paper's robust winnowing keeps it.
                least = min(range(len(window)), key=lambda i: (window[i][0], -i))
                chosen.add(start + least)
        for index in sorted(chosen):
            digest, gram = grams[index]
            places = [place for _, place in gram]
            found.setdefault(digest, []).append((places[0][0], places[0][1], places[-1][1]))
    return found


def regions(places):
    """Places [(file, first, last)] merged where they touch or overlap."""
    merged = []
    for file, first, last in sorted(places):
        if merged and merged[-1][0] == file and first <= merged[-1][2] + 1:
            merged[-1][2] = max(merged[-1][2], last)
        else:
            merged.append([file, first, last])
    return [{"file": file, "first": first, "last": last} for file, first, last in merged]


def pairs(submissions, threshold=THRESHOLD):
    """The pairs of alike submissions: submissions is [(name, fingerprints)];
    returns [{"a", "b", "score", "shared", "regions": {"a": [...], "b":
    [...]}}], highest score first."""
    count = len(submissions)
    holders = {}
    for _, prints in submissions:
        for digest in prints:
            holders[digest] = holders.get(digest, 0) + 1
    common = set()
    if count >= FEW_SUBMISSIONS:
        common = {digest for digest, held in holders.items() if held > COMMON_SHARE * count}
    kept = [(name, {d: p for d, p in prints.items() if d not in common}) for name, prints in submissions]
    found = []
    for i in range(count):
        name_a, prints_a = kept[i]
        for j in range(i + 1, count):
            name_b, prints_b = kept[j]
            smaller = min(len(prints_a), len(prints_b))
            if not smaller:
                continue
            shared = prints_a.keys() & prints_b.keys()
            score = len(shared) / smaller
            if score >= threshold:
                found.append(
                    {
                        "a": name_a,
                        "b": name_b,
                        "score": round(score, 3),
                        "shared": len(shared),
                        "regions": {
                            "a": regions([p for d in shared for p in prints_a[d]]),
                            "b": regions([p for d in shared for p in prints_b[d]]),
                        },
                    }
                )
    found.sort(key=lambda pair: (-pair["score"], pair["a"], pair["b"]))
    return found


def of_sources(preprocessed, own):
    """The fingerprints of a submission: preprocessed is NASM's output for
    each of its sources, own the names of its files."""
    lines = []
    for text in preprocessed:
        lines += read_preprocessed(text, own)
    return fingerprints(routines(lines))


# What NASM's preprocessor makes of each source of a submission, in the
# sandbox of its build (run.BUILD_SCRIPT, with its sources in "${sources[@]}"
# and the kit's stage in $kit_dir): NASM reads the submission's %include and
# %! as it would to build it, and nothing it reads leaves the sandbox but
# through what it prints. Prints each source's name and NASM's output, each
# ending with a NUL.
PREPROCESS = rb"""for source in "${sources[@]}"; do
    printf '%s\0' "$source"
    nasm -E -I "$kit_dir/build/lib/" "./$source" 2>/dev/null | tr -d '\0'
    printf '\0'
  done"""


def read_output(data):
    """What PREPROCESS printed: {source's name: NASM's output}; a
    source whose output was cut short is left out."""
    parts = data.split(b"\0")
    return {
        parts[i].decode("utf-8", "surrogateescape"): parts[i + 1].decode("utf-8", "surrogateescape")
        for i in range(0, len(parts) - 2, 2)
    }


@dataclass
class Submission:
    """A submission as the comparison reads it: its name, its fingerprints,
    and the text of its own files, {name: lines}, to show the regions by."""

    name: str
    prints: dict
    files: dict


def submission(name, preprocessed, files):
    """A submission from NASM's output for each of its sources and the texts
    of its files ({name: text})."""
    own = {f"./{file}" for file in files}
    return Submission(
        name,
        of_sources(list(preprocessed.values()), own),
        {f"./{file}": text.splitlines() for file, text in files.items()},
    )


def class_pairs(submissions, threshold=THRESHOLD):
    """What the kit's JSON and the page tell of the alike pairs of a class's
    submissions (a list of Submission): the method's settings, the MOST_PAIRS
    highest pairs, each region with its lines' text and its file named as the
    submission has it, and how many more pairs there were."""
    found = pairs([(s.name, s.prints) for s in submissions], threshold)
    shown = found[:MOST_PAIRS]
    by_name = {s.name: s for s in submissions}
    for pair in shown:
        for side in ("a", "b"):
            files = by_name[pair[side]].files
            for region in pair["regions"][side]:
                lines = files.get(region["file"], [])
                region["text"] = "\n".join(lines[region["first"] - 1 : region["last"]]) + "\n"
                region["file"] = region["file"].removeprefix("./")
    return {"k": K, "w": W, "threshold": threshold, "pairs": shown, "more": len(found) - len(shown)}
