// One monitor's rectangle, physical rectangle, DPI and primary flag: the
// record of Utils::GetScreensRect and of the platform's screen map, and the
// map of both.
// Platform code lives in the global namespace (framework classes are in
// TavrinBoard).
#pragma once

#include <cstdint>
#include <map>
#include <string>

// A rectangle as Windows lays it out: right and bottom are exclusive.
struct ScreenBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct ScreenRect {
  ScreenBox rect;     // in virtual-screen coordinates as the process sees them
  ScreenBox orgRect;  // in physical pixels; the primary at the origin
  int32_t dpi = 0;    // 96 * physical width / rect width; 0 when unknown
  bool primary = false;
};

// Monitor device name -> record, ordered by the names' code units.
using ScreenMap = std::map<std::wstring, ScreenRect>;
