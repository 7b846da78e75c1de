"""How the case's supervisor (tools/check-case) starts its child."""
import os
import signal

from kitcheck.record import MARKS_FD

# The descriptors on which tools/check-case hands the case's commands their
# script (the shell reads it as /dev/fd/8), and bubblewrap the seccomp filter.
SCRIPT_FD = 8
FILTER_FD = 7


def start(
    argv, env, *, session=False, output=None, keep=None, cwd=None, cgroups=(), ids=None, rlimits=(), bpf=None
):
    """Forks and execs argv with env; returns the child's pid.

    The child leads a session of its own (session) or a process group of its
    own. With output (a pipe's writing end), its input is empty (/dev/null)
    and its output and errors go to output. keep: the descriptors above 2
    that it keeps, all others closed; None keeps them all but the record's.
    cgroups: the cgroup.procs files of the control groups it joins.
    ids: (user, group) to run as. rlimits: (resource, soft, hard) triples.
    bpf: a seccomp filter (a BPF program) that holds it and all it starts.
    SIGPIPE and SIGXFSZ are back to their default action. When it cannot
    start, it says why on its errors and exits with 127, as a shell would."""
    pid = os.fork()
    if pid:
        return pid
    try:
        if session:
            os.setsid()
        else:
            os.setpgid(0, 0)
        if output is not None:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            os.dup2(output, 1)
            os.dup2(output, 2)
        if keep is None:
            try:
                os.close(MARKS_FD)
            except OSError:
                pass
        else:
            for fd in keep:
                os.set_inheritable(fd, True)
            for fd in range(3, max(keep, default=2) + 1):
                if fd not in keep:
                    os.closerange(fd, fd + 1)
            os.closerange(max(keep, default=2) + 1, 1 << 16)
        if cwd:
            os.chdir(cwd)
        for procs in cgroups:
            joined = os.open(procs, os.O_WRONLY)
            os.write(joined, b"0\n")
            os.close(joined)
        if ids is not None:
            user, group = ids
            os.setgroups([])
            os.setresgid(group, group, group)
            os.setresuid(user, user, user)
        if rlimits:
            import resource

            for which, soft, hard in rlimits:
                resource.setrlimit(which, (soft, hard))
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if bpf is not None:
            load_filter(bpf)
        os.execve(argv[0], argv, env)
    except OSError as error:
        os.write(2, f"{argv[0]}: {error.strerror}\n".encode())
    os._exit(127)


def kill_user(user, group):
    """Kills every process of the user id, as that id, from a child."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setgroups([])
            os.setresgid(group, group, group)
            os.setresuid(user, user, user)
            os.kill(-1, signal.SIGKILL)
        except OSError:
            pass
        os._exit(0)
    os.waitpid(pid, 0)


def load_filter(bpf):
    """Puts this process and all it starts under a seccomp filter, as
    bubblewrap's --seccomp does: prctl(PR_SET_NO_NEW_PRIVS), then
    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, struct sock_fprog)."""
    import ctypes

    class Program(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]

    libc = ctypes.CDLL(None, use_errno=True)
    program = Program(len(bpf) // 8, bpf)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(program), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "cannot load the seccomp filter")
