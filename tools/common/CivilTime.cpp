/*
 * Turns microsecond counts into UTC text by splitting off milliseconds, seconds and days with
 * floor division, then turning the day number into a date with integer arithmetic alone.
 */
#include "tools/common/CivilTime.h"

#include <cstdio>

namespace dorrit_tools {

namespace {

// Division rounded towards minus infinity.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : (a - (b - 1)) / b; }

}  // namespace

CivilDate CivilFromDays(int64_t days) {
  // Eras of 400 years (146,097 days) counted from 0000-03-01, so the leap
  // day ends each year of the cycle.
  const int64_t z = days + 719468;
  // Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January 1970.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

std::string UtcText(int64_t us) {
  // Each division floors, so the remainders are never negative: -1 us gives ms -1, seconds -1,
  // days -1 and inDay 86399, printed as 1969-12-31T23:59:59.999Z.
  const int64_t ms = FloorDiv(us, 1000);
  const int64_t seconds = FloorDiv(ms, 1000);
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t inDay = seconds - days * 86400;
  const CivilDate date = CivilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year, date.month,
                date.day, static_cast<int>(inDay / 3600), static_cast<int>(inDay % 3600 / 60),
                static_cast<int>(inDay % 60), static_cast<int>(ms - seconds * 1000));
  return text;
}

}  // namespace dorrit_tools
