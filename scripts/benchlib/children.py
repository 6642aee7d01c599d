"""The programs a run starts: background children with their output lines,
and benchmark clients run to their end."""
import json
import os
import re
import resource
import subprocess
import threading
import time


class BenchError(Exception):
    pass


class Child:
    """A background program whose output lines are collected by a thread."""

    def __init__(self, args, cwd=None, env=None, stdin=False, name="", log=None):
        """With `log` (a path) the output goes to that file and is not read."""
        self.name = name or os.path.basename(args[0])
        self.lines = []
        self.cond = threading.Condition()
        out = open(log, "w") if log else subprocess.PIPE
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=out,
                                     stderr=subprocess.STDOUT,
                                     stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     text=True, errors="replace")
        self.reader = None
        if log:
            out.close()
            self.lines.append(None)
        else:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # end of output
            self.cond.notify_all()

    def wait_line(self, pattern, timeout=20.0, start=0):
        """The first line from index `start` matching the regular expression."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    line = self.lines[i]
                    if line is None:
                        raise BenchError("%s ended before printing /%s/:\n%s" %
                                         (self.name, pattern, self.tail()))
                    if rx.search(line):
                        return line
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BenchError("%s did not print /%s/ within %.0f s:\n%s" %
                                     (self.name, pattern, timeout, self.tail()))
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def tail(self, n=15):
        with self.cond:
            return "\n".join(l for l in self.lines[-n:] if l is not None)

    def stop(self, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.reader:
            self.reader.join(5)
        for stream in (self.proc.stdin, self.proc.stdout):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass  # a pipe whose reader is gone


def parse_figures(out, what):
    """The JSON figures on the last line of a client's output."""
    try:
        figures = json.loads(out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        raise BenchError("%s: no JSON figures in: %r" % (what, out[-500:]))
    if not isinstance(figures, dict):
        raise BenchError("%s: the figures are not a JSON object: %r" % (what, out[-500:]))
    return figures


def run_client(args, what):
    """Runs a benchmark client to its end: its JSON figures and wall seconds."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    start = time.monotonic()
    out, err = proc.communicate()  # reaps it: rusage below comes from wait4
    wall = time.monotonic() - start
    if proc.returncode != 0:
        raise BenchError("%s: exit %d: %s" % (what, proc.returncode, err.strip() or out.strip()))
    return parse_figures(out, what), wall


def timed_client(args, what):
    """run_client, with the client's CPU share of its wall time in the figures."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    figures, wall = run_client(args, what)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    figures["client_cpu_percent"] = round(100.0 * cpu / wall, 1) if wall > 0 else 0
    return figures
