"""The pure parts of scripts/bench: /proc readers, percentiles, ratios, the
report; and the D-Bus row end to end where its programs are built."""
import argparse
import os
import random
import shutil
import sys
import tempfile
import unittest

SOURCE = os.environ.get("DORRIT_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "scripts"))

from benchlib import cost, figures, procfs, report  # noqa: E402
from benchlib.children import BenchError, parse_figures  # noqa: E402
from benchlib.probe import frame  # noqa: E402


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


STATUS = """Name:\tdorrit-host
State:\tS (sleeping)
VmRSS:\t    7560 kB
voluntary_ctxt_switches:\t%d
nonvoluntary_ctxt_switches:\t%d
"""


class FakeProc(unittest.TestCase):
    """A /proc tree of one process with two threads and a third that ended
    between the listing and the read."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="benchlib-proc.")
        self.addCleanup(shutil.rmtree, self.root)
        p = os.path.join(self.root, "42")
        # The command name holds spaces and a parenthesis: fields count from the last ')'.
        write(os.path.join(p, "stat"),
              "42 (dorrit host) x) S 1 42 42 0 -1 4194560 900 0 0 0 17 5 0 0 20 0 12 0 "
              "5000 1000000 1890 18446744073709551615\n")
        write(os.path.join(p, "status"), STATUS % (3, 1))
        write(os.path.join(p, "task", "42", "status"), STATUS % (100, 7))
        write(os.path.join(p, "task", "42", "schedstat"), "1500000 20000 30\n")
        write(os.path.join(p, "task", "43", "status"), STATUS % (50, 0))
        write(os.path.join(p, "task", "43", "schedstat"), "250000 100 4\n")
        os.makedirs(os.path.join(p, "task", "44"))  # ended: no files left

    def test_readers_sum_the_threads_and_skip_ended_ones(self):
        self.assertEqual(procfs.task_switches(42, self.root), 157)
        self.assertEqual(procfs.run_ns(42, self.root), 1750000)
        self.assertEqual(procfs.cpu_ticks(42, self.root), 22)
        self.assertEqual(procfs.rss_kib(42, self.root), 7560)
        self.assertEqual(procfs.thread_count(42, self.root), 3)

    def test_a_garbled_thread_file_is_left_out(self):
        write(os.path.join(self.root, "42", "task", "43", "schedstat"), "\n")
        write(os.path.join(self.root, "42", "task", "43", "status"),
              "voluntary_ctxt_switches:\tmany\n")
        self.assertEqual(procfs.run_ns(42, self.root), 1500000)
        self.assertEqual(procfs.task_switches(42, self.root), 107)

    def test_a_process_that_is_gone_raises(self):
        with self.assertRaises(OSError):
            procfs.cpu_ticks(7, self.root)
        with self.assertRaises(OSError):
            procfs.task_switches(7, self.root)


class WineServer(unittest.TestCase):
    """The wineserver of a prefix found by its working folder, among other
    servers and processes."""

    def test_the_server_of_the_prefix(self):
        root = tempfile.mkdtemp(prefix="benchlib-wine.")
        self.addCleanup(shutil.rmtree, root)
        prefix, other = os.path.join(root, "prefix"), os.path.join(root, "other")
        os.makedirs(prefix)
        os.makedirs(other)
        proc = os.path.join(root, "proc")

        def process(pid, comm, folder):
            st = os.stat(folder)
            cwd = os.path.join(root, "wine-x", "server-%x-%x" % (st.st_dev, st.st_ino))
            write(os.path.join(proc, str(pid), "comm"), comm + "\n")
            os.symlink(cwd, os.path.join(proc, str(pid), "cwd"))

        process(10, "wineserver32", other)
        process(11, "dorrit-host.exe", prefix)  # not a server, in the same folder
        self.assertIsNone(procfs.wineserver_pid(prefix, proc))
        process(12, "wineserver", prefix)
        os.makedirs(os.path.join(proc, "13"))  # gone while listed: no files
        self.assertEqual(procfs.wineserver_pid(prefix, proc), 12)
        self.assertIsNone(procfs.wineserver_pid(os.path.join(root, "missing"), proc))


class RealProc(unittest.TestCase):
    @unittest.skipUnless(os.path.isdir("/proc/self/task"), "no /proc")
    def test_this_process(self):
        pid = os.getpid()
        self.assertGreaterEqual(procfs.thread_count(pid), 1)
        self.assertGreater(procfs.rss_kib(pid), 0)
        first = procfs.Sample(pid)
        sum(i * i for i in range(200000))  # some CPU between the samples
        second = procfs.Sample(pid)
        self.assertGreater(second.run_ns, first.run_ns)
        self.assertGreaterEqual(second.ticks, first.ticks)
        self.assertGreaterEqual(second.switches, first.switches)


class Idle(unittest.TestCase):
    def sample(self, t, switches, ticks, ns):
        s = procfs.Sample.__new__(procfs.Sample)
        s.time, s.switches, s.ticks, s.run_ns = t, switches, ticks, ns
        return s

    def test_rates_over_the_window(self):
        got = procfs.idle_figures(self.sample(100.0, 1000, 50, 10**9),
                                  self.sample(110.0, 1030, 51, 10**9 + 5 * 10**6), hz=100)
        self.assertEqual(got, {"idle_seconds": 10.0, "idle_wakeups_per_second": 3.0,
                               "idle_cpu_percent_stat": 0.1,
                               "idle_cpu_percent_schedstat": 0.05})

    def test_an_empty_window_is_refused(self):
        s = self.sample(5.0, 1, 1, 1)
        with self.assertRaises(ValueError):
            procfs.idle_figures(s, s, hz=100)


class Percentiles(unittest.TestCase):
    @staticmethod
    def by_definition(sorted_values, percent):
        """The smallest value with at least percent % of the values at or below it."""
        n = len(sorted_values)
        for v in sorted_values:
            if 100 * sum(1 for x in sorted_values if x <= v) >= percent * n:
                return v

    def test_cases(self):
        ten = list(range(1, 11))
        for values, percent, want in (
                (ten, 50, 5), (ten, 90, 9),  # 0.9 * 10 is not 9 in floating point
                (ten, 99, 10), (ten, 100, 10), (ten, 0, 1), (ten, 1, 1), (ten, 11, 2),
                ([7.5], 99, 7.5), ([7.5], 0, 7.5),
                ([1, 2], 50, 1), ([1, 2], 51, 2),
                ([], 50, None)):
            self.assertEqual(figures.percentile(values, percent), want, (values, percent))

    def test_matches_the_definition(self):
        rng = random.Random(17)
        for _ in range(300):
            values = sorted(rng.choice((1, 2, 3, 5, 8, 13)) * rng.random()
                            for _ in range(rng.randint(1, 120)))
            for percent in (0, 1, 50, 90, 99, 100):
                self.assertEqual(figures.percentile(values, percent),
                                 self.by_definition(values, percent), (values, percent))

    def test_summary_of_unsorted_samples(self):
        samples = [float(v) for v in range(100, 0, -1)]
        self.assertEqual(figures.summarize(samples),
                         {"count": 100, "p50_us": 50.0, "p90_us": 90.0, "p99_us": 99.0,
                          "max_us": 100.0, "mean_us": 50.5})
        self.assertEqual(figures.summarize([]), {"count": 0})


def row(key, p50, p99, per_second, cpu=20.0):
    return figures.row(key, "path " + key,
                       {"round_trips": {"p50_us": p50, "p99_us": p99},
                        "pipelined": {"per_second": per_second}, "client_cpu_percent": cpu},
                       100, 1000)


class Ratios(unittest.TestCase):
    def test_pairs_of_measured_rows_in_order(self):
        rows = [row("plugin", 300, 600, 50000), row("router", 150, 200, 200000),
                row("raw", 100, 200, 0)]
        got = figures.ratios(rows)
        self.assertEqual([q["pair"] for q in got], ["plugin / router path", "router / raw relay"])
        self.assertEqual(got[0], {"pair": "plugin / router path", "p50": 2.0, "p99": 3.0,
                                  "pipelined": 0.25})
        # A figure that is zero or missing gives no ratio, not a division error.
        self.assertEqual(got[1]["pipelined"], None)
        self.assertEqual(got[1]["p50"], 1.5)

    def test_missing_figures(self):
        rows = [figures.row("plugin", "p", {}, 1, 1), row("dbus", 100, 100, 100)]
        self.assertEqual(figures.ratios(rows), [{"pair": "plugin / D-Bus", "p50": None,
                                                 "p99": None, "pipelined": None}])
        self.assertEqual(figures.ratio(1, 3), 0.33)
        self.assertIsNone(figures.ratio(None, 3))


class Report(unittest.TestCase):
    def result(self, host):
        rows = [row("plugin", 221.4, 403.0, 50494.2, 17.2), row("router", 144, 206, 253778),
                figures.row("wine", "the Windows plugin", {}, 10, 10)]
        return {"date": "2026-12-25 18:00", "processors": 15,
                "settings": {"trips": 100, "pipelined": 1000, "window": 256,
                             "wine_trips": 10, "wine_pipelined": 20, "idle": 1.0},
                "rows": rows, "ratios": figures.ratios(rows), "host": host,
                "notes": ["D-Bus row skipped: no dbus-daemon"]}

    def test_tables(self):
        text = report.text_report(self.result({
            "idle_seconds": 10.0, "idle_wakeups_per_second": 1.04,
            "idle_cpu_percent_stat": 0.0, "idle_cpu_percent_schedstat": 0.00681,
            "threads": 12, "rss_kib": 7578, "router_return_to_answer_ms": 1003,
            "quit_to_exit_ms": 32, "flood_queries_written": 20400,
            "flood_end": "closed by the router (ConnectionResetError)", "flood_steady_asked": 10,
            "flood_steady_slowest_ms": 552, "flood_steady_over_target": 0}))
        lines = text.splitlines()
        self.assertIn("make bench, 2026-12-25 18:00, 15 processors, Release: 100 round trips of "
                      "a one-key query, then 1000 queries with 256 in flight (Wine: 10 and 20)",
                      lines)
        self.assertIn("| path plugin | 221 µs | 403 µs | 50 494 /s | 17 % |", lines)
        self.assertIn("| path router | 144 µs | 206 µs | 253 778 /s | 20 % |", lines)
        self.assertIn("| the Windows plugin | – | – | – | – |", lines)
        self.assertIn("| plugin / router path | 1.54× | 1.96× | 0.20× |", lines)
        self.assertIn("| idle wake-ups (10 s) | 1.0 /s |", lines)
        self.assertIn("| idle CPU (utime+stime; run time) | 0.000 %; 0.0068 % of a core |", lines)
        self.assertIn("| threads, RSS | 12, 7.4 MiB |", lines)
        self.assertIn("| router's return to the first answered query | 1003 ms |", lines)
        self.assertIn("| `quit` to exit | 32 ms |", lines)
        self.assertIn("| slowest answer to a steady client while another floods (10 asked, 20400 "
                      "queries flooded, closed by the router (ConnectionResetError)) | 552 ms "
                      "(target 1000 ms; 0 over) |", lines)
        self.assertEqual(lines[-1], "note: D-Bus row skipped: no dbus-daemon")
        # Each table row has as many cells as its header.
        for line in lines:
            if line.startswith("| path ") or line.startswith("| the "):
                self.assertEqual(line.count("|"), 6, line)

    def test_host_figures_that_were_not_measured_are_left_out(self):
        text = report.text_report(self.result({"threads": 9, "rss_kib": 2048}))
        self.assertIn("| threads, RSS | 9, 2.0 MiB |", text)
        self.assertNotIn("idle", text)
        self.assertNotIn("quit", text)
        self.assertNotIn("dorrit-host", report.text_report(self.result({})))


class Costs(unittest.TestCase):
    def test_perf_stat_counts(self):
        out = ("# started on Sat Jan  2 20:00:00 2027\n\n"
               "412345,,raw_syscalls:sys_enter,5001234567,100.00,,\n")
        self.assertEqual(cost.parse_perf_count(out), 412345)
        self.assertIsNone(cost.parse_perf_count("<not counted>,,raw_syscalls:sys_enter,0,0.00,,\n"))
        self.assertIsNone(cost.parse_perf_count(""))
        self.assertEqual(cost.per_request(1234, 1000), 1.23)
        self.assertIsNone(cost.per_request(None, 1000))
        self.assertEqual(procfs.parse_voluntary(STATUS % (12, 3)), 12)

    def test_cost_table(self):
        costs = [{"path": "the plugin", "key": "CurrentApp", "allocations": 12.5,
                  "wakeups": 0.61, "syscalls": None},
                 {"path": "the echo", "key": "CurrentApp", "allocations": 1.0, "wakeups": 0.4,
                  "syscalls": 1.1}]
        lines = report.cost_lines(costs)
        self.assertIn("| the plugin | `CurrentApp` | 12.50 | 0.61 | – |", lines)
        self.assertIn("| the echo | `CurrentApp` | 1.00 | 0.40 | 1.10 |", lines)

    def test_the_preloaded_counter_counts_a_real_process(self):
        build = os.environ.get("DORRIT_BUILD_DIR")
        lib = os.path.join(build or "", "bin", cost.PRELOAD)
        if not build or not os.path.exists(lib):
            self.skipTest("no allocation counter built")
        work = tempfile.mkdtemp(prefix="benchlib-allocs.")
        self.addCleanup(shutil.rmtree, work)
        counts = []
        for n in (0, 5000):
            path = os.path.join(work, "count%d" % n)
            env = dict(os.environ, **cost.preload_env(os.path.join(build, "bin"), path))
            import subprocess
            subprocess.run(["sh", "-c", "i=0; while [ $i -lt %d ]; do i=$((i+1)); "
                            "x=$(printf %%s $i); done" % n], env=env, check=True)
            counts.append(cost.read_count(path))
        self.assertGreater(counts[0], 0)
        # Each command substitution allocates: the longer loop counts more.
        self.assertGreater(counts[1], counts[0] + 5000)


class ClientOutput(unittest.TestCase):
    def test_figures_on_the_last_line(self):
        self.assertEqual(parse_figures("progress 10%\n{\"pipelined\":{\"per_second\":5}}\n", "x"),
                         {"pipelined": {"per_second": 5}})
        for bad in ("", "no figures\n", "[1,2]\n", "{\"a\":\n"):
            with self.assertRaises(BenchError):
                parse_figures(bad, "client")

    def test_frames(self):
        self.assertEqual(frame("{}"), b"\n2\n{}")
        self.assertEqual(frame("{\"a\":\"é\"}"), b"\n10\n" + "{\"a\":\"é\"}".encode())


class DBusRow(unittest.TestCase):
    """The D-Bus client's latencies made into the row's percentiles."""

    def test_row(self):
        build = os.environ.get("DORRIT_BUILD_DIR")
        tool = os.path.join(build or "", "bin", "dorrit_bench_dbus")
        if not build or not os.access(tool, os.X_OK) or not shutil.which("dbus-daemon"):
            self.skipTest("no dorrit_bench_dbus or dbus-daemon")
        from benchlib.rows import Bench
        opts = argparse.Namespace(build=build, trips=200, pipelined=300, window=16)
        bench = Bench(opts)
        try:
            bench.dbus()
        finally:
            bench.cleanup()
        self.assertEqual(len(bench.rows), 1, bench.notes)
        r = bench.rows[0]
        self.assertEqual(r["row"], "dbus")
        self.assertTrue(0 < r["p50_us"] <= r["p90_us"] <= r["p99_us"] <= r["max_us"], r)
        self.assertGreater(r["per_second"], 0)


if __name__ == "__main__":
    unittest.main()
