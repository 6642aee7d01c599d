"""Figures of a running process from /proc (Linux).

Every reader takes the process id and, for tests, another root than /proc.
A thread that ends while it is being read is left out, not an error."""
import os

PROC = "/proc"


def _tasks(pid, proc):
    return os.listdir(os.path.join(proc, str(pid), "task"))


def _task_file(pid, tid, name, proc):
    return os.path.join(proc, str(pid), "task", str(tid), name)


def parse_switches(status_text):
    """Voluntary plus involuntary context switches of one status file."""
    total = 0
    for line in status_text.splitlines():
        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
            total += int(line.split()[1])
    return total


def parse_voluntary(status_text):
    """Voluntary context switches of one status file: the times the thread
    went to sleep on its own, so the times it had to be woken."""
    for line in status_text.splitlines():
        if line.startswith("voluntary_ctxt_switches"):
            return int(line.split()[1])
    return 0


def parse_stat_ticks(stat_text):
    """utime + stime in clock ticks from a stat line. The command name may hold
    spaces and parentheses, so the fields are counted after the last ')'."""
    fields = stat_text.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # fields 14 and 15 of the line


def parse_rss_kib(status_text):
    for line in status_text.splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def task_switches(pid, proc=PROC):
    """Context switches of all the process's threads: its wake-ups."""
    total = 0
    for tid in _tasks(pid, proc):
        try:
            with open(_task_file(pid, tid, "status", proc)) as f:
                total += parse_switches(f.read())
        except (OSError, ValueError, IndexError):
            pass  # a thread that just ended
    return total


def task_voluntary_switches(pid, proc=PROC):
    """Voluntary context switches of all the process's threads."""
    total = 0
    for tid in _tasks(pid, proc):
        try:
            with open(_task_file(pid, tid, "status", proc)) as f:
                total += parse_voluntary(f.read())
        except (OSError, ValueError, IndexError):
            pass
    return total


def cpu_ticks(pid, proc=PROC):
    with open(os.path.join(proc, str(pid), "stat")) as f:
        return parse_stat_ticks(f.read())


def run_ns(pid, proc=PROC):
    """Time on a processor of all threads, in nanoseconds (schedstat)."""
    total = 0
    for tid in _tasks(pid, proc):
        try:
            with open(_task_file(pid, tid, "schedstat", proc)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def rss_kib(pid, proc=PROC):
    with open(os.path.join(proc, str(pid), "status")) as f:
        return parse_rss_kib(f.read())


def thread_count(pid, proc=PROC):
    return len(_tasks(pid, proc))


class Sample:
    """One reading of the figures the idle measurement compares."""

    def __init__(self, pid, proc=PROC, clock=None):
        import time
        self.switches = task_switches(pid, proc)
        self.ticks = cpu_ticks(pid, proc)
        self.run_ns = run_ns(pid, proc)
        self.time = (clock or time.monotonic)()


def idle_figures(before, after, hz):
    """Wake-ups per second and CPU share of a core between two samples."""
    span = after.time - before.time
    if span <= 0:
        raise ValueError("the samples span no time")
    return {"idle_seconds": round(span, 1),
            "idle_wakeups_per_second": round((after.switches - before.switches) / span, 1),
            "idle_cpu_percent_stat": round(100.0 * (after.ticks - before.ticks) / hz / span, 3),
            "idle_cpu_percent_schedstat": round(100.0 * (after.run_ns - before.run_ns) / 1e9 / span,
                                                4)}


def wineserver_pid(prefix, proc=PROC):
    """The process id of the wineserver of a Wine prefix, or None: the server
    works in a folder named after the prefix's device and inode
    ("server-DEV-INODE", both in hex), so its current folder tells it."""
    try:
        st = os.stat(prefix)
    except OSError:
        return None
    suffix = "server-%x-%x" % (st.st_dev, st.st_ino)
    for name in os.listdir(proc):
        if not name.isdigit():
            continue
        try:
            with open(os.path.join(proc, name, "comm")) as f:
                if not f.read().startswith("wineserver"):
                    continue
            if os.readlink(os.path.join(proc, name, "cwd")).endswith(suffix):
                return int(name)
        except OSError:
            continue
    return None
