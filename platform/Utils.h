// Screen geometry: the attached monitors as ScreenRect records.
#pragma once

#include "logging/Log4.h"
#include "os/Monitors.h"
#include "platform/ScreenRect.h"

#include <string>
#include <vector>

class Utils {
 public:
  struct LogEntry {
    LogLevel level;
    std::string text;
  };

  // Enumerates the attached monitors (os::EnumerateMonitors) and describes
  // them with BuildScreens, writing its log lines. An enumeration that fails
  // gives an empty map and no log line. Keeps no state; any thread.
  static ScreenMap GetScreensRect();

  // The records for a raw monitor list, without touching the system:
  // - a monitor whose flags are exactly 8 is left out; primary when the flags
  //   are exactly 1;
  // - rect is the monitor's rectangle; orgRect starts at rect's top-left with
  //   the physical size; dpi = 96 * physical width / rect width, truncated
  //   (computed in 64 bits). A rect of zero or negative width has no DPI:
  //   dpi is 0, as for a record with no physical information;
  // - a later monitor of the same name replaces an earlier one;
  // - with more than one record: each is logged, then the secondary (the last
  //   non-primary in map order) is placed edge to edge beside the primary (the
  //   last primary in map order) in physical pixels: to its right when its
  //   orgRect left is above 0, else to its left; top and bottom stay, other
  //   records are unchanged. Without a primary, or without a non-primary,
  //   nothing is moved and a warning says so;
  // - then every record is logged, whatever the count.
  // Log line per record: "%s: P=%s|dpi=%d|RECT{%d,%d,%d,%d}|ORG_RECT{%d,%d,%d,%d}".
  // log may be null.
  static ScreenMap BuildScreens(const std::vector<TavrinBoard::os::MonitorInfo>& monitors,
                                std::vector<LogEntry>* log);
};
