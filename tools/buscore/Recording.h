// Recordings of the bus: what `dorrit-bus record` writes (and the bridge
// publishes on its bus topic), and `chart` and `scenario` read. One line per
// package the router copied to the recorder:
//
//   {"time_us":1712345678901234,"package":{...the package as received...}}
//
// time_us is the receive time in microseconds since the Unix epoch (the
// system clock). Lines are written whole and flushed one by one, so a file
// cut short by Ctrl+C or a lost router is complete up to its last line.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dorrit_bus {

struct Recorded {
  int64_t us = 0;       // receive time, microseconds since the epoch
  Json::Value package;  // an object
};

struct Recording {
  std::vector<Recorded> packages;  // in file order (the order they were received)
  size_t skipped = 0;              // lines that were not a recorded package
};

// The line of one package, without the line feed.
std::string RecordLine(int64_t us, const Json::Value& package);

// Reads a recording from text: blank lines are ignored; a line that is not
// JSON or has no object "package" is counted in skipped (a last line cut by
// a kill, for one). Never throws.
Recording ParseRecording(const std::string& text);
// The same from a file; false with a reason when it cannot be read.
bool ReadRecording(const std::string& path, Recording* out, std::string* error);
// The whole file at path into *text. False, with *error saying which, for a
// folder ("PATH is a folder, not WHAT") or a file that cannot be read.
bool ReadWholeFile(const std::string& path, const char* what, std::string* text,
                   std::string* error);

// Microseconds since the epoch, now.
int64_t NowMicros();

}  // namespace dorrit_bus
