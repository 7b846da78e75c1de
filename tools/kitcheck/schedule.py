"""The slots of a class run. A submission is built in whichever slot is free;
once it is built, each of its cases is a piece of work of its own, which the
next free slot runs, whichever submission it belongs to. One submission
whose every case loops then takes no more of the class's time than its share
of the slots: the others' cases run beside it."""
import threading
from collections import deque


class Work:
    """What is left to do: the submissions not yet built, in order, and the
    cases of the built ones, in order; a free slot takes a case before it
    builds, so that few built submissions wait at once."""

    def __init__(self, count):
        self.unbuilt = deque(range(count))
        self.cases = deque()
        self.building = 0
        self.failed = None
        self.changed = threading.Condition()

    def next(self):
        """("case", submission, case), ("build", submission, None), or None
        when nothing is left, nor will be."""
        with self.changed:
            while True:
                if self.failed:
                    return None
                if self.cases:
                    return ("case", *self.cases.popleft())
                if self.unbuilt:
                    self.building += 1
                    return ("build", self.unbuilt.popleft(), None)
                if not self.building:
                    return None
                # A build under way may yet add cases.
                self.changed.wait()

    def built(self, submission, cases):
        with self.changed:
            self.building -= 1
            self.cases.extend((submission, case) for case in range(cases))
            self.changed.notify_all()

    def drop(self, submission):
        """Takes a submission's cases that have not started out of the work."""
        with self.changed:
            self.cases = deque(item for item in self.cases if item[0] != submission)

    def fail(self, error):
        with self.changed:
            self.failed = self.failed or error
            self.changed.notify_all()


def run(count, slots, build, case):
    """Does the work of count submissions in the slots (numbered from 0), a
    thread for each: build(slot, submission) builds one and returns how many
    of its cases are to run (none when it did not build); case(slot,
    submission, number) runs one and returns False when the submission's
    cases that have not started are not to run. The first exception of a
    slot stops the others from taking more work and is raised here."""
    work = Work(count)

    def serve(slot):
        try:
            while item := work.next():
                kind, submission, number = item
                if kind == "build":
                    cases = 0
                    try:
                        cases = build(slot, submission)
                    finally:
                        work.built(submission, cases)
                elif not case(slot, submission, number):
                    work.drop(submission)
        except BaseException as error:
            work.fail(error)

    threads = [threading.Thread(target=serve, args=(slot,), daemon=True) for slot in range(slots)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if work.failed:
        raise work.failed
