// dorrit-bus bench: round trips and pipelined throughput of "Query" requests
// against any plugin on the bus, through the router.
//
// Each client is a connection of its own (its own bus name and thread). It
// first asks once and waits the full time-out, so a receiver that does not
// answer is an error (exit 2) before any figure is taken. Then:
//   round trips: one query at a time, the time from send to answer each;
//   pipelined:   `window` queries in flight, a new one sent per answer, the
//                queries per second of the whole run.
// The counts are totals shared among the clients. Figures go to the output
// as a few lines, or as one JSON object with --json; a progress line is
// shown on the error stream only when it is a terminal.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace dorrit_bus {

struct Invocation;

struct BenchOptions {
  long trips = 20000;       // round trips in all (0: none)
  long pipelined = 100000;  // pipelined queries in all (0: none)
  long window = 256;        // queries in flight on each connection
  int clients = 1;          // parallel connections
};

// Round-trip times in microseconds, nearest-rank percentiles.
struct LatencySummary {
  size_t count = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
};
LatencySummary Summarize(std::vector<double> micros);

// Adds the "bench" subcommand to the dorrit-bus command line; its options
// fill inv->bench, inv->to, inv->keys and inv->json.
CLI::App* AddBenchCommand(CLI::App& app, Invocation* inv);

// The exit status of a run stopped by Ctrl+C or SIGTERM (128 + SIGINT).
constexpr int kInterrupted = 130;

// Runs it: 0 with the figures printed; 1 when an answer is not Success; 2
// without router, when nothing answers within the time-out, or when the
// answers stop coming or the router is lost during the run; kInterrupted
// after Ctrl+C or SIGTERM. A run that ends early prints what it measured
// first, marked partial, then the reason on the error stream.
int RunBench(const Invocation& inv, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
