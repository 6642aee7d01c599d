"""What one request costs a process, counted over a measured stretch of
pipelined queries: heap allocations (the preloaded counter of
bench/AllocCount.c), wake-ups (voluntary context switches of all its threads,
from /proc) and system calls (`perf stat` on the raw_syscalls tracepoint,
attached to the running process). Each count is divided by the queries of the
stretch. The counting slows the process, so it runs in a pass of its own,
never during the rows' timings."""
import os
import shutil
import signal
import struct
import subprocess
import tempfile

from . import procfs

PRELOAD = "libdorrit_bench_alloccount.so"


def read_count(path):
    """The allocation counter in the first 8 bytes of the mapped file; None
    when the file is missing or short."""
    try:
        with open(path, "rb") as f:
            data = f.read(8)
    except OSError:
        return None
    return struct.unpack("<Q", data)[0] if len(data) == 8 else None


def parse_perf_count(text, event="raw_syscalls:sys_enter"):
    """The count of `event` in `perf stat -x,` output; None when it was not
    counted."""
    for line in text.splitlines():
        fields = line.split(",")
        if len(fields) >= 3 and fields[2].startswith(event):
            try:
                return int(fields[0])
            except ValueError:
                return None
    return None


def per_request(delta, requests):
    if delta is None or not requests:
        return None
    return round(delta / requests, 2)


def preload_env(bin_dir, count_file):
    """The environment entries that count a child's allocations into count_file."""
    lib = os.path.join(bin_dir, PRELOAD)
    if not os.path.exists(lib):
        return None
    return {"LD_PRELOAD": lib, "DORRIT_ALLOC_COUNT_FILE": count_file}


class Stretch:
    """Counts of one process from start() to stop(requests)."""

    def __init__(self, pid, count_file=None):
        self.pid = pid
        self.count_file = count_file
        self.perf = None
        self.perf_out = None

    def start(self):
        self.allocs = read_count(self.count_file) if self.count_file else None
        self.switches = procfs.task_voluntary_switches(self.pid)
        perf = shutil.which("perf")
        if perf:
            fd, self.perf_out = tempfile.mkstemp(prefix="dorrit-perf.")
            os.close(fd)
            self.perf = subprocess.Popen(
                [perf, "stat", "-x,", "-o", self.perf_out, "-e", "raw_syscalls:sys_enter",
                 "-p", str(self.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self, requests):
        switches = procfs.task_voluntary_switches(self.pid) - self.switches
        allocs = None
        if self.count_file:
            now = read_count(self.count_file)
            if now is not None and self.allocs is not None:
                allocs = now - self.allocs
        syscalls = None
        if self.perf:
            self.perf.send_signal(signal.SIGINT)
            try:
                self.perf.wait(10)
                with open(self.perf_out) as f:
                    syscalls = parse_perf_count(f.read())
            except (subprocess.TimeoutExpired, OSError):
                self.perf.kill()
            os.unlink(self.perf_out)
        return {"requests": requests,
                "allocations": per_request(allocs, requests),
                "wakeups": per_request(switches, requests),
                "syscalls": per_request(syscalls, requests)}
