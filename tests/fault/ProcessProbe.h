// What a process holds, read from outside: its threads, its open descriptors
// (handles on Windows) and its memory. For the fault suite's checks that
// repeated failures and restarts leave nothing behind.
//
// POSIX (Linux): /proc/PID/task, /proc/PID/fd and VmRSS of /proc/PID/status.
// Windows: a Toolhelp snapshot, GetProcessHandleCount (where it reports none,
// as under Wine: the handle values that can be duplicated) and the private
// bytes of GetProcessMemoryInfo (where it reports none: the page file use or
// the working set).
// Every call reads afresh, never blocks beyond the reads and never fails
// loudly: a value that cannot be read is -1.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace fault {

struct ProcessCounts {
  int threads = -1;
  int handles = -1;       // descriptors on POSIX, handles on Windows
  // Windows, when the handles were probed: the count per handle type.
  std::map<std::string, int> handleTypes;
  int64_t memory = -1;    // bytes: resident set on POSIX, private bytes on Windows (see above)
};

// The id of a running child of this process whose program file is named
// program (without a folder; ".exe" included on Windows), or 0 when there is
// none. With several, the most recently started one.
int FindChild(const std::string& program);

// The counts of process pid (0: this process).
ProcessCounts CountsOf(int pid);

std::string Describe(const ProcessCounts& counts);

// True when now holds what base held: as many threads, and as many
// descriptors (handles). Wine's socket layer keeps one event per thread that
// made a socket call, for the life of the thread, so where handle types are
// known, events may exceed base's by up to base's thread count; every other
// handle type must match.
bool SameHoldings(const ProcessCounts& now, const ProcessCounts& base);

}  // namespace fault
