"""The bus end to end, beside its peers, in one run and one table.

  scripts/bench [--build DIR] [--win32 DIR] [--trips N] [--pipelined N] [--window W]
                [--wine-trips N] [--wine-pipelined N] [--idle SECONDS] [--no-wine]
                [--only GROUPS] [--json]

Rows, each measured with the same client settings (round trips of a one-key
"Query", then pipelined queries with a window in flight):
  plugin    the platform plugin in dorrit-host, through dorrit-router (a stage
            of the build's bin/ and a copy of conf/, as scripts/demo starts it:
            the log file at the default level, errors only on the console);
            the key is "Language", which reads the configuration file
  plugin_status  the same host asked for "CurrentApp", answered from its
            statuses: the engine's cost without the file read
  router    dorrit-router with a bare echo peer (bench/BusEcho.cpp)
  raw       a relay and an echo with no framework (bench/RawRelay.cpp)
  dbus      a libdbus echo service and client through a private dbus-daemon
            (bench/DBusEcho.c); a Unix socket, D-Bus's own transport
  wine      the Windows plugin under Wine on the same router (fewer queries:
            --wine-trips, --wine-pipelined); skipped without a win32 build
  wine_router  the same Windows plugin through the Windows router, also under
            Wine (the ratio to the row above is the Windows router's cost); both
            Wine rows ask "CurrentApp", as the native plugin_status row
The first three use `dorrit-bus bench` as the client; its CPU time is shown
so a client-bound row can be told. Then the host: idle wake-ups per second
and CPU over --idle seconds (context switches of /proc/PID/task/*/status,
utime+stime of /proc/PID/stat, and the tasks' schedstat run time for a finer
CPU figure), RSS, the slowest answer to a client asking every 100 ms while
another floods the platform with queries it never reads (against the 1 s
target), the time from the router's return (killed and restarted on
the same port) to the first answered query, and from "quit" on standard
input to the exit. Last the cost pass (--cost-queries): a fresh host, and then
a bare echo, each asked that many pipelined "CurrentApp" queries while their
heap allocations (bench/AllocCount.c preloaded), voluntary context switches
(/proc) and system calls (perf stat) are counted; the report shows them per
request, the host beside the echo. After the timed Wine row, the Windows host
and its wineserver (found by the prefix it serves) are counted the same way
(wake-ups, system calls) over --wine-pipelined more queries: every kernel
object, socket call and completion of a Windows program under Wine is a
request to that one server.

Builds nothing: `make bench` builds the release (and win32) first. Exit
status 0, or 2 when a program is missing or a row could not be measured.
"""
import argparse
import json
import os
import signal
import sys
import time

from .children import BenchError
from .figures import ratios
from .report import text_report
from .rows import ROOT, Bench


# The parts of a run that --only selects: plugin (both plugin rows, the host at
# rest, under a flood, the router's return and quit), router (the bare echo
# rows), cost (the cost pass), raw, dbus, wine (both Wine rows).
GROUPS = ("plugin", "router", "cost", "raw", "dbus", "wine")


def parse_args(argv=None):
    p = argparse.ArgumentParser(prog="scripts/bench", description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "release"),
                   help="the native Release build folder (default build/release)")
    p.add_argument("--win32", default=os.path.join(ROOT, "build", "win32"),
                   help="the win32 build folder (default build/win32)")
    p.add_argument("--trips", type=int, default=20000, help="round trips per row")
    p.add_argument("--pipelined", type=int, default=100000, help="pipelined queries per row")
    p.add_argument("--window", type=int, default=256, help="queries in flight")
    p.add_argument("--wine-trips", type=int, default=2000, help="round trips under Wine")
    p.add_argument("--wine-pipelined", type=int, default=50000, help="pipelined queries under Wine")
    p.add_argument("--cost-queries", type=int, default=50000,
                   help="pipelined queries of the cost pass (0: no cost pass)")
    p.add_argument("--idle", type=float, default=10.0, help="seconds of the idle host sample")
    p.add_argument("--no-wine", action="store_true", help="skip the Wine row")
    p.add_argument("--only", type=lambda v: set(filter(None, v.split(","))), default=None,
                   help="comma-separated groups to run, of: " + ",".join(GROUPS) +
                   " (default all)")
    p.add_argument("--json", action="store_true", help="print the figures as one JSON object")
    opts = p.parse_args(argv)
    unknown = (opts.only or set()) - set(GROUPS)
    if unknown:
        p.error("--only: unknown group %s (groups: %s)" % (",".join(sorted(unknown)),
                                                          ",".join(GROUPS)))
    return opts


def result_of(opts, bench, date=None, processors=None):
    """Everything a run measured, as one JSON-ready object."""
    return {"date": date or time.strftime("%Y-%m-%d %H:%M"),
            "processors": processors or os.cpu_count(),
            "settings": {"trips": opts.trips, "pipelined": opts.pipelined,
                         "window": opts.window, "wine_trips": opts.wine_trips,
                         "wine_pipelined": opts.wine_pipelined, "idle": opts.idle,
                         "cost_queries": opts.cost_queries},
            "rows": bench.rows, "costs": bench.costs, "ratios": ratios(bench.rows), "host": bench.host,
            "notes": bench.notes}


def main(argv=None):
    opts = parse_args(argv)

    def progress(text):
        if not opts.json:
            print("  " + text, file=sys.stderr, flush=True)

    bench = Bench(opts, progress)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bench.run()
    except BenchError as e:
        print("bench: %s" % e, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        bench.cleanup()

    result = result_of(opts, bench)
    if opts.json:
        print(json.dumps(result, indent=2, ensure_ascii=False))
    else:
        print(text_report(result))
    return 0
