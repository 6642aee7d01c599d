// The command line of dorrit-bus: parsing into an Invocation, the package a
// sending command puts on the bus, and running a command.
//
// Exit status of every command: 0 success; 1 a failure answer or an unmet
// expectation; 2 no router, a time-out, or unusable arguments or files;
// 3 (kNotOnTheBus) the receiver is not on the bus, as the router answers;
// each with a one-line reason on the error stream.
#pragma once

#include "BenchCommand.h"
#include "PackageFilter.h"
#include "Scenario.h"

#include <CLI/CLI.hpp>
#include <json/json.h>

#include <ostream>
#include <string>
#include <vector>

namespace dorrit_bus {

// The exit status when the router says no connection has the receiver's name.
constexpr int kNotOnTheBus = 3;

struct Invocation {
  std::string command;  // "query", "event", "state", "monitor", "play", "record", "chart",
                        // "status", "apps", "scenario", "bench", "names" or "reply"
  // Common options.
  std::string router;   // --router, or DORRIT_ROUTER
  std::string as;       // --as: the client's bus name ("" = dorrit-bus-NNNNNN)
  double timeout = 5;   // --timeout seconds
  bool force = false;   // --force: --as may take a name another connection holds
  // query / event / state: the receiver (--to), as given.
  std::string to = "Business_Platform";
  // query
  std::vector<std::string> keys;
  bool compact = false;
  // event
  std::string action;
  std::string param;    // JSON text of the inner "Parameter"
  bool wait = false;
  // event, state: not even on a terminal say what was sent
  bool quiet = false;
  // state
  std::string app;
  std::string phase;    // "start" or "stop"
  std::vector<std::string> pairs;  // KEY=VALUE status members
  int count = 0;
  // monitor, status, apps
  bool json = false;
  // monitor, record: which packages to keep
  FilterRules filter;
  // monitor: stop after this many packages shown; reply: after this many
  // answers (0: until Ctrl+C)
  long count_limit = 0;
  // names: print names as they appear and go
  bool watch = false;
  // play; record, chart, scenario: the recording
  std::string file;
  bool verbose = false;
  std::string junit;    // play --junit: the JUnit XML report
  // record: seconds to record (0: until Ctrl+C)
  double duration = 0;
  // chart, scenario: -o
  std::string output;
  // chart, scenario: the platform's bus name in the recording
  std::string platform = "Business_Platform";
  // apps: APP (in `app`, as for state)
  // bench (also --to, --keys as keys, --json)
  BenchOptions bench;
};

// Parses argv. Returns -1 when a command is to run; otherwise the exit
// status: 0 after printing help or the version to `out`, 2 for unusable
// arguments with the reason in *error.
// Checks of option values with one-line reasons: seconds above 0 (and at
// most 1e8), whole numbers from `least`.
CLI::Validator PositiveSeconds();
// The filter options of monitor and record (--sender, --receiver, --type,
// --action, --key), each repeatable.
void AddFilterOptions(CLI::App* command, FilterRules* rules);
CLI::Validator WholeNumber(long least);

int ParseCommandLine(int argc, const char* const* argv, Invocation* invocation, std::ostream& out,
                     std::string* error);

// The request of a sending command (query, event, state) from the client
// named `client`; false with a reason for bad input (--param that is not
// JSON, a STATUS without "=").
bool BuildRequest(const Invocation& invocation, const std::string& client, Json::Value* request,
                  std::string* error);

// Reads a scenario file; false with a one-line reason naming the file (a
// folder, an empty file, a recording, text that is not one JSON value, a
// step that cannot be played).
bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error);

// Runs a parsed command; results to `out`, the reason of a non-zero status
// to `err` ("dorrit-bus: ..."). `monitor` runs until SIGINT or SIGTERM.
int RunCommand(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
