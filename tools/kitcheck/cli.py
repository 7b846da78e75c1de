"""The command line of ./kit check, and the limits it sets."""
import argparse
import os
import signal
import sys
from dataclasses import dataclass

MIB = 1 << 20

USAGE = """\
usage: ./kit check [OPTIONS] FILE.asm [CASES]
       ./kit check --class [OPTIONS] CASES DIR

  FILE.asm [CASES]   build the program as ./kit build does and run the cases
                     (a .t file, or a folder of them; by default FILE.t or
                     FILE.tests/ beside the source); show cram's diff for
                     each case that fails, then "N passed, M failed"
  --bless            write the actual output back into the failing cases
  --class CASES DIR  check every submission in DIR (a folder of .asm files,
                     or one .asm file) against the cases; print a table
  --csv FILE         write the class's table as CSV too
  -j N               check N submissions at once (default: the cores)
  --no-sandbox       run without bubblewrap, with the limits alone

  limits, for each run of the program (wall time and output: for each case)
  --cpu SECONDS      CPU time (10)
  --wall SECONDS     wall time of a case (20; of a build, 60 at least)
  --memory SIZE      address space (256M)
  --file-size SIZE   largest file the program may write (16M)
  --processes N      processes at once in the sandbox (16)
  --output SIZE      what a case may print (1M)
  (SIZE: bytes, or a number with K, M or G)
"""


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
    parser.add_argument("-j", type=positive(int), default=len(os.sched_getaffinity(0)))
    parser.add_argument("--no-sandbox", action="store_true")
    parser.add_argument("--cpu", type=positive(int), default=10)
    parser.add_argument("--wall", type=positive(float), default=20.0)
    parser.add_argument("--memory", type=size, default=256 * MIB)
    parser.add_argument("--file-size", type=size, default=16 * MIB)
    parser.add_argument("--processes", type=positive(int), default=16)
    parser.add_argument("--output", type=size, default=1 * MIB)
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args(argv)
    if args.help:
        return args
    if args.classroom:
        if len(args.paths) != 2:
            raise Usage("check --class takes the cases and the folder of submissions (./kit check --help)")
        if args.bless:
            raise Usage("check: --bless writes a learner's cases, not a class's")
    else:
        if not 1 <= len(args.paths) <= 2:
            raise Usage("check takes a source and, if they are not beside it, its cases (./kit check --help)")
        if args.csv:
            raise Usage("check: --csv is for a class (--class)")
    return args


@dataclass(frozen=True)
class Limits:
    cpu: int
    wall: float
    memory: int
    file_size: int
    processes: int
    output: int

    @classmethod
    def of(cls, args):
        return cls(args.cpu, args.wall, args.memory, args.file_size, args.processes, args.output)


class Stopped(BaseException):
    """A signal that ends the kit: the run stops as it does on SIGINT, its
    stage and control groups removed on the way out."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop(signum, frame):
    raise Stopped(signum)


def main(argv):
    from kitcheck import run

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    try:
        args = parse_args(argv)
        if args.help:
            sys.stdout.write(USAGE)
            return 0
        limits = Limits.of(args)
        return run.classroom(args, limits) if args.classroom else run.learner(args, limits)
    except Usage as error:
        print(f"kit: {error}", file=sys.stderr)
        return 2
    # The cases under way stop as the kit ends (tools/check-case).
    except KeyboardInterrupt:
        os._exit(128 + signal.SIGINT)
    except Stopped as stopped:
        os._exit(128 + stopped.signum)
