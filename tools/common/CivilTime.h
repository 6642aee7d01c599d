// UTC calendar dates and times of the tools' lines and payloads, computed
// rather than asked of the C library (whose thread-safe forms differ
// between the targets, and whose time zone must not count). Proleptic
// Gregorian calendar; pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace dorrit_tools {

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// The date of a count of days since 1970-01-01 (negative: before it).
CivilDate CivilFromDays(int64_t days);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of microseconds since the epoch (negative:
// before it, rounded down to the millisecond).
std::string UtcText(int64_t us);

}  // namespace dorrit_tools
