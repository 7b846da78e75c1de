"""Control groups that bound each sandbox as a whole: its memory (all that
its processes hold, files on its tmpfs included) and its processes at once;
that give each slot an equal share of the processors (the cpu controller,
where there is one), so that no slot's programs slow another's cases; and
that count all the CPU time of what runs in the slot. One group for each
parallel slot, below the kit's own, named after the run so that concurrent
runs keep apart: cgroup v2 where the kit can make one with the memory and
pids controllers, else v1's memory and pids hierarchies, with its cpu and
cpuacct ones where they are mounted. Each slot's group tells, too, how long
its processes were starved (cpu.pressure's "full" line: some of them could
run and none did, the processors being taken by others), which the case's
supervisor adds to its wall time: on v1, from a group of its own in the
cgroup v2 hierarchy mounted beside (which needs no controller for it).
Where neither can be made (the kit is not root, say), the limits on each
process (check-program's, and the sandbox's own) are the bound."""
import os
import signal
import time
from dataclasses import dataclass, field


# The v1 hierarchies that a slot's group has a part in: memory and pids
# always, cpu and cpuacct where they are mounted.
V1_CONTROLLERS = ("memory", "pids", "cpu", "cpuacct")
# Each slot's share of the processors, the same for all (v1's cpu.shares, v2's
# cpu.weight, each their default); the run's group, which competes with the
# machine's other processes, has the share of as many processes as slots.
CPU_SHARES = 1024
CPU_WEIGHT = 100


@dataclass
class Group:
    """A slot's group: the directories that make it, one for each hierarchy
    (one for v2), the files that a process joins it through, the file
    that counts the processes the kernel killed for want of memory, and the
    file of its CPU time (v1's cpuacct.usage, v2's cpu.stat; "" without)
    and its CPU pressure (cpu.pressure; "" without)."""

    folders: list
    procs: list = field(default_factory=list)
    oom_counter: str = ""
    cpu_usage: str = ""
    pressure: str = ""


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
        tops = {}
        for version, point, options in table:
            for controller in V1_CONTROLLERS:
                if version == 1 and controller in options:
                    v1[controller] = point
        if "memory" not in v1 or "pids" not in v1:
            return []
        # A v2 hierarchy beside them, where the kit may make a group in it,
        # counts the pressure.
        hybrid = [point for version, point, _ in table if version == 2][:1]
        try:
            for point in hybrid:
                tops[point] = self.made(os.path.join(point, own_path(2, ""), self.name))
        except OSError:
            hybrid = []
        # A hierarchy may hold several controllers (cpu,cpuacct): a group
        # in each hierarchy, whichever controllers it holds.
        for controller, point in v1.items():
            if point not in tops:
                tops[point] = self.made(os.path.join(point, own_path(1, controller), self.name))
        if "cpu" in v1:
            write(os.path.join(tops[v1["cpu"]], "cpu.shares"), CPU_SHARES * slots)
        groups = []
        for slot in range(slots):
            folders = {point: self.made(os.path.join(top, f"slot{slot}")) for point, top in tops.items()}
            of = {controller: folders[point] for controller, point in v1.items()}
            pressure = os.path.join(folders[hybrid[0]], "cpu.pressure") if hybrid else ""
            write(os.path.join(of["memory"], "memory.limit_in_bytes"), memory)
            write(os.path.join(of["pids"], "pids.max"), processes)
            if "cpu" in of:
                write(os.path.join(of["cpu"], "cpu.shares"), CPU_SHARES)
            groups.append(
                Group(
                    list(folders.values()),
                    [os.path.join(folder, "cgroup.procs") for folder in folders.values()],
                    os.path.join(of["memory"], "memory.oom_control"),
                    os.path.join(of["cpuacct"], "cpuacct.usage") if "cpuacct" in of else "",
                    pressure if pressure and os.path.exists(pressure) else "",
                )
            )
        return groups

    def make_v2(self, point, slots, memory, processes):
        top = self.made(os.path.join(point, own_path(2, ""), self.name))
        write(os.path.join(top, "cgroup.subtree_control"), "+memory +pids")
        write(os.path.join(top, "cgroup.subtree_control"), "+cpu", required=False)
        write(os.path.join(top, "cpu.weight"), min(CPU_WEIGHT * slots, 10000), required=False)
        groups = []
        for slot in range(slots):
            folder = self.made(os.path.join(top, f"slot{slot}"))
            write(os.path.join(folder, "memory.max"), memory)
            write(os.path.join(folder, "memory.swap.max"), 0, required=False)
            write(os.path.join(folder, "pids.max"), processes)
            write(os.path.join(folder, "cpu.weight"), CPU_WEIGHT, required=False)
            procs = os.path.join(folder, "cgroup.procs")
            usage = os.path.join(folder, "cpu.stat")
            pressure = os.path.join(folder, "cpu.pressure")
            pressure = pressure if os.path.exists(pressure) else ""
            groups.append(Group([folder], [procs], os.path.join(folder, "memory.events"), usage, pressure))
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

