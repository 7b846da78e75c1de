"""./kit check's start: the command line read, the check it asks for run,
and how the kit ends (a usage error, a signal, a failure)."""
import os
import signal
import sys

from kitcheck import outputs, run
from kitcheck.sandbox import Limits
from kitcheck.usage import USAGE, Usage, parse_args


class Stopped(BaseException):
    """A signal that ends the kit: the run stops as it does on SIGINT, its
    stage and control groups removed on the way out."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def stop(signum, frame):
    raise Stopped(signum)


def main(argv):
    args = None
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    try:
        args = parse_args(argv)
        if args.help:
            sys.stdout.write(USAGE)
            return 0
        if args.merge:
            return run.merged(args)
        limits = Limits.of(args)
        return run.classroom(args, limits) if args.classroom else run.learner(args, limits)
    except Usage as error:
        print(f"kit: {error}", file=sys.stderr)
        gradescope_failure(args, f"The check could not run: {error}")
        return 2
    # The cases under way stop as the kit ends (tools/check-case).
    except KeyboardInterrupt:
        os._exit(128 + signal.SIGINT)
    except Stopped as stopped:
        os._exit(128 + stopped.signum)
    except Exception as error:
        # Gradescope's results are written whatever happens.
        if not gradescope_failure(args, f"The check failed: {type(error).__name__}: {error}"):
            raise
        return 1


def gradescope_failure(args, message):
    """Writes Gradescope's results for a check that could not run, when they
    were asked for; True when it did."""
    if args is None or not args.gradescope:
        return False
    try:
        outputs.write_gradescope_failure(args.gradescope, message)
    except (OSError, Usage):
        # Where it cannot be written, the kit's one line says why.
        return False
    return True
