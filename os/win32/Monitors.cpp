// Monitor enumeration with EnumDisplayMonitors and the device capabilities.
#include "os/Monitors.h"

#include <windows.h>

#include <cwchar>
#include <utility>

namespace TavrinBoard::os {
namespace {

// 40 bytes of MONITORINFO plus 32 UTF-16 units of device name: 40 + 64 = 104.
static_assert(sizeof(MONITORINFOEXW) == 104, "MONITORINFOEXW layout");

BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto* out = reinterpret_cast<std::vector<MonitorInfo>*>(context);
  MONITORINFOEXW info;
  ZeroMemory(&info, sizeof info);
  // The size tells the system that this is the larger EX form, so szDevice is filled too.
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(monitor, &info);

  MonitorInfo m;
  m.deviceName.assign(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME));
  m.left = info.rcMonitor.left;
  m.top = info.rcMonitor.top;
  m.right = info.rcMonitor.right;
  m.bottom = info.rcMonitor.bottom;
  m.flags = info.dwFlags;

  HDC dc = ::CreateDCW(nullptr, info.szDevice, nullptr, nullptr);
  // Real pixels, even where rcMonitor is scaled for a DPI-unaware process: at 150% a 1920 wide
  // screen may show there as 1280.
  m.physicalWidth = ::GetDeviceCaps(dc, DESKTOPHORZRES);
  m.physicalHeight = ::GetDeviceCaps(dc, DESKTOPVERTRES);
  if (dc) ::DeleteDC(dc);

  out->push_back(std::move(m));
  return TRUE;
}

}  // namespace

// Replaces the list's old content; a failed enumeration leaves it empty, not partly filled.
bool EnumerateMonitors(std::vector<MonitorInfo>* monitors) {
  monitors->clear();
  if (!::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(monitors))) {
    monitors->clear();
    return false;
  }
  return true;
}

}  // namespace TavrinBoard::os
