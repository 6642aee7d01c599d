// dorrit-bus's commands on recordings: `record` writes one, and the commands
// that read one (chart, scenario) load it with their failures said in words.
#pragma once

#include "BusCli.h"
#include "tools/buscore/Recording.h"

#include <ostream>
#include <string>

namespace dorrit_bus {

// For the commands that read a recording: ReadRecording, with the reason
// of a failure printed to `err` ("dorrit-bus: ..."); a file without a single
// recorded package (empty, a scenario, anything else) is such a failure,
// with what the file is. *name is the file's name without its folders.
bool LoadRecording(const std::string& path, Recording* out, std::string* name, std::ostream& err);

// `dorrit-bus record FILE [--duration S]`: registers as a monitor and
// appends every package it receives to FILE (replaced at start) until
// Ctrl+C / SIGTERM, the duration, or the router is lost (exit 2). On a
// terminal, standard error shows a running count.
int RunRecord(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
