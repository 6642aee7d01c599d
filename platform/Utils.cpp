/*
 * Turns the system's raw monitor list into named screen records and lines up two of them in
 * physical pixels. GetScreensRect enumerates and hands the list to BuildScreens, which computes,
 * places and describes the records without writing to the log itself. Its lines come back in a
 * vector, and GetScreensRect then writes them out by level.
 */
#include "platform/Utils.h"

#include "logging/Log.h"
#include "os/Path.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace {

// The flags value of a monitor that is never listed.
constexpr uint32_t kSkippedFlags = 8;

// Saturates instead of wrapping: the sums and products passed in are formed in 64 bits and can
// leave the 32-bit range of the record fields.
int32_t Clamp32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

std::string Describe(const std::wstring& name, const ScreenRect& s) {
  char line[512];
  // Bounded by the buffer: a very long monitor name cuts the line at 511 characters and the rest
  // is lost.
  std::snprintf(line, sizeof line, "%s: P=%s|dpi=%d|RECT{%d,%d,%d,%d}|ORG_RECT{%d,%d,%d,%d}",
                TavrinBoard::os::ToNarrow(name).c_str(), s.primary ? "True" : "False", s.dpi,
                s.rect.left, s.rect.top, s.rect.right, s.rect.bottom, s.orgRect.left,
                s.orgRect.top, s.orgRect.right, s.orgRect.bottom);
  return line;
}

void LogAll(const ScreenMap& screens, std::vector<Utils::LogEntry>* log) {
  if (!log) return;
  for (const auto& entry : screens) log->push_back({LogLevel::Info, Describe(entry.first, entry.second)});
}

}  // namespace

ScreenMap Utils::BuildScreens(const std::vector<TavrinBoard::os::MonitorInfo>& monitors,
                                     std::vector<LogEntry>* log) {
  ScreenMap screens;
  for (const auto& m : monitors) {
    if (m.flags == kSkippedFlags) continue;
    ScreenRect s;
    s.primary = m.flags == TavrinBoard::os::kMonitorPrimary;
    s.rect = {m.left, m.top, m.right, m.bottom};
    s.orgRect.left = m.left;
    s.orgRect.top = m.top;
    s.orgRect.right = Clamp32(int64_t{m.left} + m.physicalWidth);
    s.orgRect.bottom = Clamp32(int64_t{m.top} + m.physicalHeight);
    const int64_t width = int64_t{m.right} - m.left;
    // The division truncates: 2880 physical pixels over a rect 1920 wide give 96 * 2880 / 1920 =
    // 144. Testing the width first also keeps a zero out of the divisor.
    s.dpi = width > 0 ? Clamp32(int64_t{96} * m.physicalWidth / width) : 0;
    screens[m.deviceName] = s;
  }

  if (screens.size() > 1) {
    LogAll(screens, log);
    ScreenRect* primary = nullptr;
    ScreenRect* secondary = nullptr;
    for (auto& entry : screens) {
      (entry.second.primary ? primary : secondary) = &entry.second;
    }
    if (primary && secondary) {
      const int64_t primaryWidth = int64_t{primary->orgRect.right} - primary->orgRect.left;
      const int64_t secondaryWidth = int64_t{secondary->orgRect.right} - secondary->orgRect.left;
      // The offset counts from x = 0, not from the primary's right edge. With a primary 2880 wide
      // and a secondary 1920 wide, a secondary at 1920..3840 moves to 2880..4800, and one at
      // -1280..640 moves to -1920..0.
      if (secondary->orgRect.left > 0) {
        secondary->orgRect.left = Clamp32(primaryWidth);
        secondary->orgRect.right = Clamp32(primaryWidth + secondaryWidth);
      } else {
        secondary->orgRect.left = Clamp32(-secondaryWidth);
        secondary->orgRect.right = 0;
      }
    } else if (log) {
      log->push_back({LogLevel::Warn, primary ? "No secondary monitor: nothing to place."
                                              : "No primary monitor: secondary left in place."});
    }
  }
  // With several records this is their second listing, now showing the positions after placement.
  LogAll(screens, log);
  return screens;
}

ScreenMap Utils::GetScreensRect() {
  LOG_TRACE_SCOPE();
  std::vector<TavrinBoard::os::MonitorInfo> monitors;
  if (!TavrinBoard::os::EnumerateMonitors(&monitors)) {
    TRACE_END("No monitors");
    return {};
  }
  std::vector<LogEntry> log;
  ScreenMap screens = BuildScreens(monitors, &log);
  for (const auto& line : log) {
    if (line.level == LogLevel::Warn) {
      LOG_WARN("%s", line.text.c_str());
    } else {
      LOG_INFO("%s", line.text.c_str());
    }
  }
  TRACE_END("Monitors: %u", static_cast<unsigned>(screens.size()));
  return screens;
}
