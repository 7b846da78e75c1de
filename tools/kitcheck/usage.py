"""The command line of ./kit check: its usage text, its options and what
they take, and the usage error (one line, status 2)."""
import argparse
import os

USAGE = """\
usage: ./kit check [OPTIONS] FILE.asm... [CASES]
       ./kit check [OPTIONS] FOLDER CASES
       ./kit check --class [OPTIONS] CASES DIR
       ./kit check --class --only NAME... --results FILE [OPTIONS] CASES DIR
       ./kit check --merge [REPORT OPTIONS] RESULTS...

  FILE.asm... [CASES]  build the program from its sources (or a folder of
                     them) in a scratch place, and run the cases (a .t file,
                     or a folder of them; by default FILE.t or FILE.tests/
                     beside the first source); show cram's diff for each case
                     that fails, then "N passed, M failed"
  --bless            write the actual output back into the failing cases
  --class CASES DIR  check every submission in DIR (a folder of .asm files,
                     or one .asm file) against the cases; print a table
  -j N               run N builds or cases at once (default: the cores); once
                     a submission is built, any free slot runs the next of
                     its cases
  --no-sandbox       run without bubblewrap, with the limits alone
  --trace            run each case's program under the kit's tracer (as
                     ./kit trace does): its findings follow the diff in each
                     case's details and are counted for each submission;
                     they change no case's status
  --shard I/N        check the I-th of N shards of the class, from 0 (the
                     submissions sorted by name, every N-th from the I-th);
                     in --shard /N, I comes from the scheduler
                     (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or
                     AWS_BATCH_JOB_ARRAY_INDEX); in --shard /, N too
                     (SLURM_ARRAY_TASK_COUNT or AWS_BATCH_JOB_ARRAY_SIZE)
  --results FILE     write what the class run found into FILE, for --merge
  --only NAME...     check only the named submissions of DIR and put their
                     records in place of theirs in the class's results, the
                     FILE of --results (checked against the same cases and
                     points, under the same limits, for the same class); the
                     outputs are then the whole class's, as FILE holds it
  --similar          look for submissions alike after what copying changes
                     (comments, blanks, names, registers, the order of the
                     routines): the pairs in the JSON and the page
  --merge RESULTS... the results of every shard of a class (files, or a
                     folder of .json files): print the table and write what
                     one run of the whole class would

  what to write besides (points.toml beside the cases sets points, hidden
  cases and hints)
  --csv FILE         the table as CSV (- for standard output)
  --summary FILE     the class's summary as CSV: each case's pass rate, how
                     many scored each score, the mean and the median
  --html FILE        the teacher's page of the class: one file, no network
  --report DIR       a report for each submission, DIR/NAME.txt
  --json FILE        the results in the kit's JSON (results.schema.json)
  --junit FILE       JUnit XML
  --tap              TAP version 13 on standard output
  --gradescope FILE  Gradescope's results.json (a learner's check only)

  limits, for each run of the program (wall time and output: for each case)
  --cpu SECONDS      CPU time (10)
  --wall SECONDS     wall time of a case (20; of a build, 60 at least)
  --memory SIZE      address space (256M)
  --file-size SIZE   largest file the program may write (16M)
  --processes N      processes at once in the sandbox (16)
  --output SIZE      what a case may print (1M)
  --stop-after N     once N of a submission's cases ran out of time, its
                     cases not yet started are not run (status not-run)
  (SIZE: bytes, or a number with K, M or G)
"""


# What a learner's check takes, when it was given something else.
TAKES = "check takes sources and, if they are not beside the first, its cases (./kit check --help)"


class Usage(Exception):
    """A usage error: one line, status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise Usage(f"check: {message} (./kit check --help)")


def size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    number, unit = (text[:-1], units[text[-1].upper()]) if text[-1:].upper() in units else (text, 1)
    if not number.isdigit() or int(number) == 0:
        raise argparse.ArgumentTypeError(f"not a size: '{text}'")
    return int(number) * unit


def positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not 0 < value < float("inf"):
            raise argparse.ArgumentTypeError(f"not a positive number: '{text}'")
        return value

    return parse


def parse_args(argv):
    parser = Parser(prog="./kit check", add_help=False)
    parser.add_argument("-h", "--help", action="store_true")
    parser.add_argument("--class", dest="classroom", action="store_true")
    parser.add_argument("--bless", action="store_true")
    parser.add_argument("--csv")
    parser.add_argument("--report")
    parser.add_argument("--json")
    parser.add_argument("--junit")
    parser.add_argument("--tap", action="store_true")
    parser.add_argument("--gradescope")
    parser.add_argument("--shard")
    parser.add_argument("--results")
    parser.add_argument("--merge", action="store_true")
    parser.add_argument("--only", nargs="+")
    parser.add_argument("--similar", action="store_true")
    parser.add_argument("--summary")
    parser.add_argument("--html")
    parser.add_argument("-j", type=positive(int), default=len(os.sched_getaffinity(0)))
    parser.add_argument("--no-sandbox", action="store_true")
    parser.add_argument("--trace", action="store_true")
    parser.add_argument("--cpu", type=positive(int), default=10)
    parser.add_argument("--wall", type=positive(float), default=20.0)
    parser.add_argument("--memory", type=size, default=256 << 20)
    parser.add_argument("--file-size", type=size, default=16 << 20)
    parser.add_argument("--processes", type=positive(int), default=16)
    parser.add_argument("--output", type=size, default=1 << 20)
    parser.add_argument("--stop-after", type=positive(int))
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args(argv)
    if args.help:
        return args
    # --only's names may come last, before the cases and the folder, which
    # it then takes as names too.
    if args.only and args.classroom and not args.paths:
        args.paths, args.only = args.only[-2:], args.only[:-2]
        if not args.only:
            raise Usage("check: --only takes the names of the submissions to check again (./kit check --help)")
    if args.merge:
        if args.classroom or args.bless or args.shard or args.results or args.only or args.trace:
            raise Usage("check: --merge takes the shards' results alone, with the reports' options")
    elif args.classroom:
        if len(args.paths) != 2:
            raise Usage("check --class takes the cases and the folder of submissions (./kit check --help)")
        if args.bless:
            raise Usage("check: --bless writes a learner's cases, not a class's")
    elif not args.paths:
        raise Usage(TAKES)
    if args.only and not args.results:
        raise Usage("check: --only puts its records in a class's results: --results FILE names them")
    if args.similar and (args.only or args.shard or args.merge):
        raise Usage("check: --similar compares the submissions of a whole class's run, not of --only, --shard or --merge")
    if args.html and not (args.classroom or args.merge):
        raise Usage("check: --html writes a class's page (--class or --merge)")
    if not (args.classroom or args.merge):
        for given, option in ((args.shard, "--shard"), (args.results, "--results"), (args.only, "--only"),
                              (args.similar, "--similar")):
            if given:
                raise Usage(f"check: {option} is for a class (--class)")
    if args.gradescope and (args.classroom or args.merge):
        raise Usage("check: --gradescope writes the results of one submission, not a class's")
    if args.tap and args.csv == "-":
        raise Usage("check: --tap and --csv - cannot both have standard output")
    return args
