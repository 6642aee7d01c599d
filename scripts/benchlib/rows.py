"""The rows of a run: each path started, measured with the same client
settings, and stopped."""
import os
import shutil
import sys
import subprocess
import tempfile
import time

from . import cost
from . import figures as fig
from . import procfs
from .children import BenchError, Child, timed_client
from .flood import _connect, steady_under_flood
from .probe import first_answer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

DBUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_replies_per_connection">50000</limit>
  <limit name="reply_timeout">300000</limit>
</busconfig>
"""


class Bench:
    def __init__(self, opts, progress=None):
        self.o = opts
        self.bin = os.path.join(opts.build, "bin")
        self.work = tempfile.mkdtemp(prefix="dorrit-bench.")
        self.children = []
        self.rows = []
        self.host = {}
        self.costs = []
        self.notes = []
        self.progress = progress or (lambda text: None)

    def program(self, name):
        path = os.path.join(self.bin, name)
        if not os.access(path, os.X_OK):
            raise BenchError("%s is missing: run `make bench` (it builds the release first)" % path)
        return path

    def start(self, args, **kw):
        child = Child(args, **kw)
        self.children.append(child)
        return child

    def close(self, child):
        child.stop()
        if child in self.children:
            self.children.remove(child)

    def stage(self, bin_dir, files, name):
        """bin/ with the host and the plugin beside a copy of conf/, as on the device."""
        root = os.path.join(self.work, name)
        os.makedirs(os.path.join(root, "bin"))
        for f in files:
            src = os.path.join(bin_dir, f)
            if not os.path.exists(src):
                raise BenchError("%s is missing" % src)
            shutil.copy2(src, os.path.join(root, "bin"))
        shutil.copytree(os.path.join(ROOT, "conf"), os.path.join(root, "conf"))
        return root

    def bus_bench(self, router, to, trips, pipelined, what, key="Language"):
        args = [self.program("dorrit-bus"), "--router", router, "bench", "--to", to, "--keys",
                key, "--trips", str(trips), "--pipelined", str(pipelined), "--window",
                str(self.o.window), "--json"]
        return timed_client(args, what)

    def add_row(self, key, label, figures, trips, pipelined):
        r = fig.row(key, label, figures, trips, pipelined)
        self.rows.append(r)
        self.progress("%-7s p50 %s µs  p99 %s µs  %s /s" % (key, r["p50_us"], r["p99_us"],
                                                       r["per_second"]))

    def start_router(self, listen="tcp://127.0.0.1:0"):
        # The shipped name policy, for the stages' hosts too (they run from
        # copies beside conf/, not beside this router), and for the paused
        # monitor this very interpreter holds.
        policy = self.policy = os.path.join(self.work, "NamePolicy.ini")
        with open(policy, "w") as f:
            # (The Windows router under Wine names the stages by drive Z:.)
            f.write("[Platform]\nnames = Business_Platform\nprograms = ${ROUTER_DIR}/*|%s/*|Z:%s/*\n"
                    "[Monitors]\nnames = Monitor*\nprograms = ${ROUTER_DIR}/*|%s\n"
                    % (self.work, self.work, os.path.realpath(sys.executable)))
        router = self.start([self.program("dorrit-router"), "--listen", listen, "--quiet",
                             "--policy", policy], name="dorrit-router")
        line = router.wait_line(r"^listening on tcp://")
        return router, line.split("listening on ", 1)[1].strip()

    def start_host(self, router, address, root, exe, prefix=(), env_extra=None, timeout=20.0):
        # As scripts/demo starts it: the log file at the default level, errors
        # on the console (here a file beside the stage).
        env = dict(os.environ, DORRIT_LOG_CONSOLE="error")
        env.update(env_extra or {})
        mark = router.mark()
        host = self.start(list(prefix) + [os.path.join(root, "bin", exe), "--address", address],
                          cwd=root, env=env, stdin=True, name=exe,
                          log=os.path.join(root, "host.log"))
        router.wait_line(r"registered as \[Business_Platform\]", timeout=timeout, start=mark)
        return host

    def wants(self, group):
        only = getattr(self.o, "only", None)
        return not only or group in only

    def run(self):
        o = self.o
        root = self.stage(self.bin, ["dorrit-host", "libDorrit.so", "libLogLibrary.so"], "native")
        router, address = self.start_router()
        host = self.plugin_rows(router, address, root) if self.wants("plugin") else None
        if self.wants("router"):
            self.router_rows(router, address)
        if host:
            router, address = self.router_return(router, address, host)
        if self.wants("cost"):
            # What one request costs the host and the echo, in a pass of its own.
            self.cost_pass(router, address, root)
        if self.wants("raw"):
            self.raw_row()
        if self.wants("dbus"):
            self.dbus()
        if self.wants("wine"):
            # The Windows plugin under Wine, on the same router.
            self.wine(router, address)
        self.close(router)

    def plugin_rows(self, router, address, root):
        """The plugin's rows, then the host at rest and under a flood; the
        host, still running."""
        o = self.o

        # (a) the plugin; then the host at rest.
        host = self.start_host(router, address, root, "dorrit-host")
        self.progress("plugin: %d round trips, %d pipelined" % (o.trips, o.pipelined))
        self.add_row("plugin", "the platform plugin through `dorrit-router`",
                     self.bus_bench(address, "Business_Platform", o.trips, o.pipelined, "plugin"),
                     o.trips, o.pipelined)
        # The same with a key answered from the plugin's statuses: the engine's
        # cost without the configuration file read that "Language" makes.
        self.progress("plugin, CurrentApp: %d round trips, %d pipelined" % (o.trips, o.pipelined))
        self.add_row("plugin_status", "the platform plugin, `CurrentApp` (no INI read)",
                     self.bus_bench(address, "Business_Platform", o.trips, o.pipelined,
                                    "plugin, CurrentApp", key="CurrentApp"),
                     o.trips, o.pipelined)
        pid = host.proc.pid
        time.sleep(1.0)  # the last answers' completions settle before the idle window
        self.progress("host idle for %.0f s" % o.idle)
        before = procfs.Sample(pid)
        time.sleep(o.idle)
        after = procfs.Sample(pid)
        self.host.update(procfs.idle_figures(before, after, os.sysconf("SC_CLK_TCK")))
        self.host["threads"] = procfs.thread_count(pid)
        self.host["rss_kib"] = procfs.rss_kib(pid)

        # A flood of unread queries beside a client that asks meanwhile.
        self.progress("flood: one client writes queries and reads none, another asks every 100 ms")
        self.host.update(steady_under_flood(address))
        return host

    def router_rows(self, router, address):
        """(b) the router with a bare echo peer, alone and beside a paused monitor."""
        o = self.o
        mark = router.mark()
        echo = self.start([self.program("dorrit_bench_echo"), "--router", address, "--name",
                           "Business_Echo"], name="dorrit_bench_echo")
        router.wait_line(r"registered as \[Business_Echo\]", start=mark)
        self.progress("router + echo")
        self.add_row("router", "`dorrit-router` with a bare echo peer",
                     self.bus_bench(address, "Business_Echo", o.trips, o.pipelined, "router"),
                     o.trips, o.pipelined)
        # The same beside a monitor that reads nothing (a `monitor | less` left
        # paused): its copies wait in its own queue and must hold nobody.
        paused = _connect(address, "MonitorBenchPaused")
        try:
            router.wait_line(r"registered as \[MonitorBenchPaused\]", start=mark)
            self.progress("router + echo, beside a paused monitor")
            self.add_row("router_paused_monitor",
                         "`dorrit-router` with a bare echo peer, beside a paused monitor",
                         self.bus_bench(address, "Business_Echo", o.trips, o.pipelined,
                                        "router, paused monitor"),
                         o.trips, o.pipelined)
        finally:
            paused.close()
        self.close(echo)

    def router_return(self, router, address, host):
        """The router's return to the host's first answer, then quit to exit;
        the restarted router and its address."""
        port = address.rsplit(":", 1)[1]
        # The router's return: killed, restarted on the same port.
        self.progress("router killed and restarted on port %s" % port)
        router.proc.kill()
        self.close(router)
        router, address = self.start_router("tcp://127.0.0.1:" + port)
        back = time.monotonic()
        answered = first_answer(address, "Business_Platform", 30.0)
        self.host["router_return_to_answer_ms"] = round((answered - back) * 1000)

        # "quit" to exit.
        start = time.monotonic()
        host.proc.stdin.write("quit\n")
        host.proc.stdin.flush()
        try:
            host.proc.wait(30)
        except subprocess.TimeoutExpired:
            raise BenchError("dorrit-host did not stop within 30 s of quit")
        self.host["quit_to_exit_ms"] = round((time.monotonic() - start) * 1000)
        self.close(host)
        return router, address

    def raw_row(self):
        """(c) the raw relay."""
        o = self.o
        relay = self.start([self.program("dorrit_bench_relay"), "relay"], name="relay")
        raddr = relay.wait_line(r"^listening on tcp://").split("listening on ", 1)[1].strip()
        mark = relay.mark()
        raw = self.start([self.program("dorrit_bench_relay"), "echo", "--router", raddr],
                         name="raw echo")
        relay.wait_line(r"^registered Business_Echo$", start=mark)
        self.progress("raw relay + echo")
        self.add_row("raw", "raw relay of the same topology (client → relay → echo → relay → "
                     "client), no framework",
                     self.bus_bench(raddr, "Business_Echo", o.trips, o.pipelined, "raw relay"),
                     o.trips, o.pipelined)
        self.close(raw)
        self.close(relay)

    def measure_cost(self, key, label, pid, count_file, router, to, query):
        # A warm-up first: the allocator's and the caches' first-use costs
        # stay out of the stretch.
        self.bus_bench(router, to, 0, 2000, label, key=query)
        stretch = cost.Stretch(pid, count_file)
        stretch.start()
        self.bus_bench(router, to, 0, self.o.cost_queries, label, key=query)
        entry = stretch.stop(self.o.cost_queries)
        entry.update({"row": key, "path": label, "key": query})
        self.costs.append(entry)
        self.progress("%-7s per request: %s allocations, %s wake-ups, %s system calls" % (
            key, entry["allocations"], entry["wakeups"], entry["syscalls"]))

    def cost_pass(self, router, address, root):
        o = self.o
        if o.cost_queries <= 0:
            return
        count_file = os.path.join(self.work, "allocs.host")
        env = cost.preload_env(self.bin, count_file)
        if env is None:
            self.notes.append("no allocation counts: %s is not built" % cost.PRELOAD)
            count_file = None
        self.progress("cost pass: %d pipelined queries per process" % o.cost_queries)
        host = self.start_host(router, address, root, "dorrit-host", env_extra=env)
        self.measure_cost("plugin_status", "the platform plugin", host.proc.pid,
                          count_file, address, "Business_Platform", "CurrentApp")
        # The same host asked for "Language": the INI read's share.
        self.measure_cost("plugin", "the platform plugin", host.proc.pid,
                          count_file, address, "Business_Platform", "Language")
        self.quit_host(host)

        count_file = os.path.join(self.work, "allocs.echo") if env else None
        eenv = dict(os.environ, **(cost.preload_env(self.bin, count_file) or {}))
        mark = router.mark()
        echo = self.start([self.program("dorrit_bench_echo"), "--router", address, "--name",
                           "Business_Echo"], env=eenv, name="dorrit_bench_echo")
        router.wait_line(r"registered as \[Business_Echo\]", start=mark)
        self.measure_cost("router", "the bare echo peer of `dorrit-router`", echo.proc.pid,
                          count_file, address, "Business_Echo", "CurrentApp")
        self.close(echo)

    def dbus(self):
        o = self.o
        daemon_exe = shutil.which("dbus-daemon")
        tool = os.path.join(self.bin, "dorrit_bench_dbus")
        if not daemon_exe or not os.access(tool, os.X_OK):
            self.notes.append("D-Bus row skipped: %s" % ("no dbus-daemon" if not daemon_exe else
                                                          "dorrit_bench_dbus not built (no dbus-1)"))
            return
        conf = os.path.join(self.work, "dbus.conf")
        with open(conf, "w") as f:
            f.write(DBUS_CONF % self.work)
        daemon = self.start([daemon_exe, "--config-file=" + conf, "--print-address", "--nofork"],
                            name="dbus-daemon")
        daddr = daemon.wait_line(r"^unix:").strip()
        service = self.start([tool, "service", daddr], name="dbus service")
        service.wait_line(r"^service ready")
        self.progress("D-Bus")
        figures = timed_client([tool, "client", daddr, str(o.trips), str(o.pipelined),
                                str(o.window)], "D-Bus client")
        # The client hands over its latencies; the percentiles are made here.
        rt = figures.get("round_trips", {})
        if "samples_us" in rt:
            figures["round_trips"] = fig.summarize(rt["samples_us"])
        self.add_row("dbus", "D-Bus method call through a private `dbus-daemon` (libdbus)",
                     figures, o.trips, o.pipelined)
        self.close(service)
        self.close(daemon)

    def wine(self, router, address):
        o = self.o
        if o.no_wine:
            self.notes.append("Wine row skipped (--no-wine)")
            return
        wbin = os.path.join(o.win32, "bin")
        files = ["dorrit-host.exe", "Dorrit.dll", "LogLibrary.dll"]
        missing = [f for f in files if not os.path.exists(os.path.join(wbin, f))]
        if missing or not shutil.which("wine"):
            self.notes.append("Wine row skipped: %s" % (
                "no win32 build at %s (make win32)" % o.win32 if missing else "no wine"))
            return
        root = self.stage(wbin, files, "win32")
        self.progress("Windows plugin under Wine: starting")
        wine_run = [os.path.join(ROOT, "cmake", "wine-run")]
        prefix_env = {"WINEPREFIX": os.path.join(os.path.abspath(o.win32), "wineprefix")}
        host = self.start_host(router, address, root, "dorrit-host.exe", prefix=wine_run,
                               env_extra=prefix_env, timeout=120.0)
        self.progress("Wine: %d round trips, %d pipelined" % (o.wine_trips, o.wine_pipelined))
        self.add_row("wine", "the Windows plugin under Wine, `CurrentApp`, same router",
                     self.bus_bench(address, "Business_Platform", o.wine_trips, o.wine_pipelined,
                                    "Wine", key="CurrentApp"),
                     o.wine_trips, o.wine_pipelined)
        self.wine_cost(host, address, prefix_env["WINEPREFIX"])
        self.quit_host(host)

        # The same plugin through the Windows router, also under Wine.
        wrouter_exe = os.path.join(wbin, "dorrit-router.exe")
        if not os.path.exists(wrouter_exe):
            self.notes.append("Windows router row skipped: no %s" % wrouter_exe)
            return
        self.progress("Windows router under Wine: starting")
        wrouter = self.start(wine_run + [wrouter_exe, "--listen", "tcp://127.0.0.1:0", "--quiet",
                                         "--policy", self.policy],
                             env=dict(os.environ, **prefix_env), name="dorrit-router.exe")
        line = wrouter.wait_line(r"^listening on tcp://", timeout=120.0)
        waddress = line.split("listening on ", 1)[1].strip()
        try:
            host = self.start_host(wrouter, waddress, root, "dorrit-host.exe", prefix=wine_run,
                                   env_extra=prefix_env, timeout=120.0)
        except BenchError as e:
            self.notes.append("Windows router row skipped: %s" % str(e).splitlines()[0])
            self.close(wrouter)
            return
        self.progress("Windows router: %d round trips, %d pipelined" % (o.wine_trips,
                                                                        o.wine_pipelined))
        self.add_row("wine_router", "the Windows plugin under Wine, through the Windows router "
                     "under Wine",
                     self.bus_bench(waddress, "Business_Platform", o.wine_trips, o.wine_pipelined,
                                    "Windows router", key="CurrentApp"),
                     o.wine_trips, o.wine_pipelined)
        self.quit_host(host)
        self.close(wrouter)

    def wine_cost(self, host, address, prefix):
        """What one pipelined query costs the Windows host and its wineserver
        (every kernel object, socket call and completion of a Windows
        program under Wine is a request to that server): wake-ups and system
        calls of each, counted over a stretch of --wine-pipelined queries
        after the timed row, never during it."""
        if self.o.cost_queries <= 0:
            return
        server = procfs.wineserver_pid(prefix)
        stretches = [("wine", "the Windows plugin under Wine", cost.Stretch(host.proc.pid))]
        if server:
            stretches.append(("wineserver", "its wineserver", cost.Stretch(server)))
        else:
            self.notes.append("no wineserver found for %s: its counts are left out" % prefix)
        for _, _, stretch in stretches:
            stretch.start()
        self.bus_bench(address, "Business_Platform", 0, self.o.wine_pipelined, "Wine cost",
                       key="CurrentApp")
        for key, label, stretch in stretches:
            entry = stretch.stop(self.o.wine_pipelined)
            entry.update({"row": key, "path": label, "key": "CurrentApp"})
            self.costs.append(entry)
            self.progress("%-7s per request: %s wake-ups, %s system calls" % (
                key, entry["wakeups"], entry["syscalls"]))

    def quit_host(self, host):
        host.proc.stdin.write("quit\n")
        host.proc.stdin.flush()
        try:
            host.proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        self.close(host)

    def cleanup(self):
        for child in reversed(self.children):
            child.stop()
        self.children = []
        shutil.rmtree(self.work, ignore_errors=True)
