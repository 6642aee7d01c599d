// The monitors attached to the machine, as the system reports them. What the
// platform makes of them (physical rectangles, DPI, the secondary's place) is
// computed elsewhere from this raw list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TavrinBoard::os {

// Monitor flag values as Windows reports them.
constexpr uint32_t kMonitorPrimary = 1;  // MONITORINFOF_PRIMARY

// One monitor as the system reports it.
struct MonitorInfo {
  std::wstring deviceName;  // display device name ("\\.\DISPLAY1"; the output name on X11)
  // The monitor's rectangle in virtual-screen coordinates as this process sees
  // them (scaled by Windows when the process is not DPI aware).
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  uint32_t flags = 0;          // kMonitorPrimary for the primary monitor, else as reported
  int32_t physicalWidth = 0;   // pixels (DESKTOPHORZRES); 0 when unknown
  int32_t physicalHeight = 0;  // pixels (DESKTOPVERTRES); 0 when unknown
};

// Fills *monitors with the attached monitors in the order the system lists
// them and returns true.
//
// Windows: EnumDisplayMonitors over the whole virtual screen; per monitor
// GetMonitorInfoW (MONITORINFOEXW, zeroed) and, for the physical size, a
// device context from CreateDCW on the device name with GetDeviceCaps 118 and
// 117, deleted again on every path. A device context that cannot be created
// gives the sizes GetDeviceCaps gives for none (0).
// Elsewhere: the X server's XRandR monitors (active ones) when the build has
// XRandR and a display is reachable through DISPLAY; the flags are
// kMonitorPrimary for X's primary monitor, 0 otherwise (when X names no
// primary, the monitor at the origin, else the first, is reported as the
// primary, as Windows always has one: PromotePrimary); the physical size is
// the monitor's size in pixels (X does not scale).
//
// Returns false, with *monitors empty, when the enumeration fails or there is
// no display to ask (no DISPLAY, no XRandR 1.5, a build without XRandR).
// Any thread; blocks while the system or the X server answers.
bool EnumerateMonitors(std::vector<MonitorInfo>* monitors);

// Windows always names one primary monitor, X only when one is set. When no
// monitor of *monitors has exactly the flags kMonitorPrimary, gives them to
// the monitor whose rectangle starts at the origin, else to the first; an
// empty list stays empty. Pure; any thread.
void PromotePrimary(std::vector<MonitorInfo>* monitors);

}  // namespace TavrinBoard::os
