// `dorrit-bus scenario`: a recording turned into a scenario for `play`.
//
// What the applications sent becomes the steps: a "StateChanged" report in
// its start/stop form a "state" step, any other event an "event" step, a
// query to the platform a "query" step (left out: what only a bus tool
// sends, registrations, the player's own synchronisation and the empty
// queries it waits with, and the router's notices of names going). What the
// platform did in answer becomes the expectations of that step:
// - the events it raised and its capability calls, each an "expect" step
//   (its parameter the subset to match), found by the SessionId the
//   platform carries over from the request it handles; texts holding that
//   request's SessionId or Sequence, or the name of a client registered
//   under a drawn name ("dorrit-bus-371240"), are left out, since every run
//   draws those afresh;
// - before them, an "absent" expectation for every event (receiver and
//   action) and capability call (entry and action) the platform made
//   somewhere in the recording but not in answer to this step, so a build
//   that decides differently fails at once, saying what it did instead;
// - its query answers, as the query step's "expect"; a Success answer to an
//   event that asked for one, as the step's "wait".
// Played against the same build from the same start, the scenario passes.
// Files changed beside the bus (the player's "write" steps) are not on the
// bus and so not in the scenario.
#pragma once

#include "BusCli.h"
#include "RecordCommand.h"

#include <json/json.h>

#include <ostream>
#include <string>

namespace dorrit_bus {

struct MadeScenario {
  Json::Value document;     // the scenario
  size_t steps = 0;         // sending steps
  size_t expectations = 0;  // expect steps, absent ones included
  size_t skipped = 0;       // packages that no step or expectation can express
};

// `platform` is the platform's bus name; `source` names the recording in
// the scenario's opening "say".
MadeScenario MakeScenario(const Recording& recording, const std::string& platform,
                          const std::string& source);

// `dorrit-bus scenario FILE [-o OUT.json]` (default: standard output).
int RunScenario(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
