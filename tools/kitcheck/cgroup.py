"""Control groups that bound each sandbox as a whole: its memory (all that
its processes hold, files on its tmpfs included) and its processes at once.
One group for each parallel slot, below the kit's own, named after the run
so that concurrent runs keep apart: cgroup v2 where the kit can make one with
the memory and pids controllers, else v1's memory and pids hierarchies.
Where neither can be made (the kit is not root, say), the limits on each
process (check-program's, and the sandbox's own) are the bound."""
import os
import signal
import time
from dataclasses import dataclass, field


@dataclass
class Group:
    """A slot's group: the directories that make it, one for each hierarchy
    (one for v2), the files that a process joins it through, and the file
    that counts the processes the kernel killed for want of memory."""

    folders: list
    procs: list = field(default_factory=list)
    oom_counter: str = ""


def mounts():
    """(version, mount point, controllers) of each cgroup file system."""
    found = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            dash = fields.index("-")
            fstype, options = fields[dash + 1], fields[dash + 3].split(",")
            if fstype == "cgroup":
                found.append((1, fields[4], options))
            elif fstype == "cgroup2":
                try:
                    with open(os.path.join(fields[4], "cgroup.controllers")) as c:
                        found.append((2, fields[4], c.read().split()))
                except OSError:
                    pass
    return found


def own_path(version, controller):
    """The kit's own group in the hierarchy of the controller."""
    with open("/proc/self/cgroup") as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if (version == 2 and controllers == "") or controller in controllers.split(","):
                return path.lstrip("/")
    return ""


class Groups:
    """The run's groups: made by make(), one for each slot, and removed with
    close(); none when the machine lets the kit make none."""

    def __init__(self, slots, memory, processes):
        self.run_folders = []
        self.groups = []
        self.name = f"kit-check-{os.getpid()}-{os.urandom(4).hex()}"
        try:
            self.groups = self.make(slots, memory, processes)
        except OSError:
            self.close()
            self.groups = []

    def make(self, slots, memory, processes):
        table = mounts()
        wanted = {"memory", "pids"}
        v2 = [point for version, point, controllers in table if version == 2 and wanted <= set(controllers)]
        if v2:
            try:
                return self.make_v2(v2[0], slots, memory, processes)
            except OSError:
                self.close()
        v1 = {}
        for version, point, options in table:
            for controller in ("memory", "pids"):
                if version == 1 and controller in options:
                    v1[controller] = point
        if len(v1) < 2:
            return []
        tops = {}
        for controller, point in v1.items():
            tops[controller] = self.made(os.path.join(point, own_path(1, controller), self.name))
        groups = []
        for slot in range(slots):
            memory_folder = self.made(os.path.join(tops["memory"], f"slot{slot}"))
            pids_folder = self.made(os.path.join(tops["pids"], f"slot{slot}"))
            write(os.path.join(memory_folder, "memory.limit_in_bytes"), memory)
            write(os.path.join(pids_folder, "pids.max"), processes)
            groups.append(
                Group(
                    [memory_folder, pids_folder],
                    [os.path.join(memory_folder, "cgroup.procs"), os.path.join(pids_folder, "cgroup.procs")],
                    os.path.join(memory_folder, "memory.oom_control"),
                )
            )
        return groups

    def make_v2(self, point, slots, memory, processes):
        top = self.made(os.path.join(point, own_path(2, ""), self.name))
        write(os.path.join(top, "cgroup.subtree_control"), "+memory +pids")
        groups = []
        for slot in range(slots):
            folder = self.made(os.path.join(top, f"slot{slot}"))
            write(os.path.join(folder, "memory.max"), memory)
            write(os.path.join(folder, "memory.swap.max"), 0, required=False)
            write(os.path.join(folder, "pids.max"), processes)
            procs = os.path.join(folder, "cgroup.procs")
            groups.append(Group([folder], [procs], os.path.join(folder, "memory.events")))
        return groups

    def made(self, folder):
        os.mkdir(folder, 0o755)
        self.run_folders.append(folder)
        return folder

    def close(self):
        """Kills what is left in the groups, and removes them, the slots'
        before the run's."""
        for folder in reversed(self.run_folders):
            for _ in range(100):
                try:
                    os.rmdir(folder)
                    break
                except FileNotFoundError:
                    break
                except OSError:
                    kill_all(folder)
                    time.sleep(0.01)
        self.run_folders = []


def kill_all(folder):
    try:
        with open(os.path.join(folder, "cgroup.procs")) as f:
            pids = [int(pid) for pid in f.read().split()]
    except OSError:
        return
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def write(path, value, required=True):
    try:
        with open(path, "w") as f:
            f.write(f"{value}\n")
    except OSError:
        if required:
            raise

