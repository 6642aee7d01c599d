// Screen geometry from monitor layouts given as data, and one smoke call on
// the real system.
#include "platform/Utils.h"

#include "os/Path.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using TavrinBoard::os::MonitorInfo;
using TavrinBoard::os::ToNarrow;

namespace {

// Edges are desktop coordinates, the last two arguments physical pixels. flags goes through raw:
// the cases expect 1 to be primary, 0 and 3 not, and 8 to be left out altogether.
MonitorInfo Monitor(const wchar_t* name, int left, int top, int right, int bottom, uint32_t flags,
                    int physicalWidth, int physicalHeight) {
  MonitorInfo m;
  m.deviceName = name;
  m.left = left;
  m.top = top;
  m.right = right;
  m.bottom = bottom;
  m.flags = flags;
  m.physicalWidth = physicalWidth;
  m.physicalHeight = physicalHeight;
  return m;
}

// rect is the rectangle as given, orgRect the one with the physical size. dpi is 96 times the
// physical width over the width of rect, cut to a whole number: 3840 over 2560 gives 144, and 2560
// over 1707 gives 143.97, so 143. A width of rect that is not positive, or a physical width of 0,
// gives 0.
struct Expected {
  const wchar_t* name;
  ScreenBox rect;
  ScreenBox orgRect;
  int dpi;
  bool primary;
};

// The line counts follow from the screens kept: a single one is logged once, several are logged
// before and again after the placement, hence 1, 4 and 6 info lines for one, two and three. A
// warning is expected where there are two screens but not both a primary and a secondary.
struct Case {
  const char* what;
  std::vector<MonitorInfo> monitors;
  std::vector<Expected> screens;  // in map order
  size_t infoLines;
  size_t warnLines;
};

// Puts the four edges in one string, so one EXPECT_EQ compares the whole box and a mismatch prints
// all of it.
std::string Text(const ScreenBox& b) {
  return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) +
         "," + std::to_string(b.bottom);
}

// The names differ only in the last digit, which fixes their order in the map whatever order the
// monitors are given in.
const wchar_t kOne[] = L"\\\\.\\DISPLAY1";
const wchar_t kTwo[] = L"\\\\.\\DISPLAY2";
const wchar_t kThree[] = L"\\\\.\\DISPLAY3";

// orgRect starts at the monitor's own left and top and adds the physical size. With a primary and
// a secondary present, the last secondary in map order then moves sideways. From a left edge above
// 0 it goes to the primary's physical right edge: beside a 3840 wide primary, a 1920 wide one
// spans 3840 to 5760. From 0 or below it ends at 0: a 2560 wide one starts at -2560. Top and
// bottom stay as they are.
std::vector<Case> Cases() {
  return {
      {"one unscaled monitor",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true}},
       1, 0},
      {"secondary to the right",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, 1920, 0, 3200, 1024, 0, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
        {kTwo, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 96, false}},
       4, 0},
      {"secondary to the left",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, -1280, 56, 0, 1080, 0, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
        {kTwo, {-1280, 56, 0, 1080}, {-1280, 56, 0, 1080}, 96, false}},
       4, 0},
      {"secondary at 0 goes to the left",
       {Monitor(kOne, 1280, 0, 3200, 1080, 1, 1920, 1080),
        Monitor(kTwo, 0, 0, 1280, 1024, 0, 1280, 1024)},
       {{kOne, {1280, 0, 3200, 1080}, {1280, 0, 3200, 1080}, 96, true},
        {kTwo, {0, 0, 1280, 1024}, {-1280, 0, 0, 1024}, 96, false}},
       4, 0},
      {"scaled primary (150 %) with a secondary to its right",
       {Monitor(kOne, 0, 0, 2560, 1440, 1, 3840, 2160),
        Monitor(kTwo, 2560, 0, 4480, 1080, 0, 1920, 1080)},
       {{kOne, {0, 0, 2560, 1440}, {0, 0, 3840, 2160}, 144, true},
        {kTwo, {2560, 0, 4480, 1080}, {3840, 0, 5760, 1080}, 96, false}},
       4, 0},
      {"scaled secondary placed by its physical width",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, -1707, 0, 0, 960, 0, 2560, 1440)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
        {kTwo, {-1707, 0, 0, 960}, {-2560, 0, 0, 1440}, 143, false}},
       4, 0},
      {"no primary: nothing moves",
       {Monitor(kOne, 0, 0, 1920, 1080, 0, 1920, 1080),
        Monitor(kTwo, 1920, 0, 3200, 1024, 0, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, false},
        {kTwo, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 96, false}},
       4, 1},
      {"no secondary: nothing moves",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, 1920, 0, 3200, 1024, 1, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
        {kTwo, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 96, true}},
       4, 1},
      {"zero-width rectangle has no DPI",
       {Monitor(kOne, 100, 0, 100, 1080, 1, 1920, 1080)},
       {{kOne, {100, 0, 100, 1080}, {100, 0, 2020, 1080}, 0, true}},
       1, 0},
      {"no device context: physical size 0",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 0, 0)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 0, 0}, 0, true}},
       1, 0},
      {"flags 8 are skipped",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, 1920, 0, 3200, 1024, 8, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true}},
       1, 0},
      {"other flags are not primary",
       {Monitor(kOne, 0, 0, 1920, 1080, 3, 1920, 1080)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, false}},
       1, 0},
      {"a later monitor of the same name replaces the first",
       {Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kOne, 1920, 0, 3200, 1024, 0, 1280, 1024)},
       {{kOne, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 96, false}},
       1, 0},
      {"three monitors: only the last secondary moves",
       {Monitor(kThree, 3200, 0, 4480, 1024, 0, 1280, 1024),
        Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080),
        Monitor(kTwo, 1920, 0, 3200, 1024, 0, 1280, 1024)},
       {{kOne, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96, true},
        {kTwo, {1920, 0, 3200, 1024}, {1920, 0, 3200, 1024}, 96, false},
        {kThree, {3200, 0, 4480, 1024}, {1920, 0, 3200, 1024}, 96, false}},
       6, 0},
      {"nothing attached", {}, {}, 0, 0},
  };
}

TEST(ScreenGeometry, Layouts) {
  for (const auto& c : Cases()) {
    std::vector<Utils::LogEntry> log;
    const ScreenMap screens = Utils::BuildScreens(c.monitors, &log);
    // Has to be fatal: the loop below steps through the map and the expectations together, and a
    // shorter map would take the iterator past its end.
    ASSERT_EQ(screens.size(), c.screens.size()) << c.what;
    auto it = screens.begin();
    for (const auto& e : c.screens) {
      const std::string where = std::string(c.what) + " / " + ToNarrow(e.name);
      EXPECT_EQ(ToNarrow(it->first), ToNarrow(e.name)) << where;
      EXPECT_EQ(Text(it->second.rect), Text(e.rect)) << where;
      EXPECT_EQ(Text(it->second.orgRect), Text(e.orgRect)) << where;
      EXPECT_EQ(it->second.dpi, e.dpi) << where;
      EXPECT_EQ(it->second.primary, e.primary) << where;
      ++it;
    }
    size_t info = 0, warn = 0;
    // Whatever is not a warning counts as info, so a line of some other level still upsets the
    // count.
    for (const auto& line : log) (line.level == LogLevel::Warn ? warn : info)++;
    EXPECT_EQ(info, c.infoLines) << c.what;
    EXPECT_EQ(warn, c.warnLines) << c.what;
  }
}

TEST(ScreenGeometry, LogLinesBeforeAndAfterThePlacement) {
  std::vector<Utils::LogEntry> log;
  Utils::BuildScreens({Monitor(kOne, 0, 0, 2560, 1440, 1, 3840, 2160),
                       Monitor(kTwo, 2560, 0, 4480, 1080, 0, 1920, 1080)},
                      &log);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].text, "\\\\.\\DISPLAY1: P=True|dpi=144|RECT{0,0,2560,1440}|ORG_RECT{0,0,3840,2160}");
  EXPECT_EQ(log[1].text,
            "\\\\.\\DISPLAY2: P=False|dpi=96|RECT{2560,0,4480,1080}|ORG_RECT{2560,0,4480,1080}");
  // The primary is not moved, so its line after the placement repeats the one before it.
  EXPECT_EQ(log[2].text, log[0].text);
  // Only ORG_RECT differs from the line before the placement: its left edge went from 2560 to
  // 3840, the primary's physical right edge.
  EXPECT_EQ(log[3].text,
            "\\\\.\\DISPLAY2: P=False|dpi=96|RECT{2560,0,4480,1080}|ORG_RECT{3840,0,5760,1080}");
  // Without a place for the lines, the result is the same.
  EXPECT_EQ(Utils::BuildScreens({Monitor(kOne, 0, 0, 1920, 1080, 1, 1920, 1080)}, nullptr).size(),
            1u);
}

// Edges and sizes are chosen so that sums and products leave the range of int, such as 2147483600
// plus a physical width of 2147483647. For the second monitor only its presence in the map is
// checked.
TEST(ScreenGeometry, ExtremeValuesStayDefined) {
  std::vector<Utils::LogEntry> log;
  const auto screens = Utils::BuildScreens(
      {Monitor(kOne, 0, 0, 1, 1, 1, 2147483647, 2147483647),
       Monitor(kTwo, 2147483600, -2147483647, 2147483647, 0, 0, 2147483647, 1),
       Monitor(kThree, 10, 0, -10, 0, 0, 100, 100)},
      &log);
  ASSERT_EQ(screens.size(), 3u);
  // 96 times 2147483647 over a width of 1 does not fit an int; the largest int is expected in its
  // place.
  EXPECT_EQ(screens.at(kOne).dpi, 2147483647);
  EXPECT_EQ(screens.at(kThree).dpi, 0) << "negative width: no DPI";
}

// The real system: Wine reports one monitor; a machine without a display
// none. Either way the call returns and logs each record.
TEST(ScreenGeometry, RealSystem) {
  // Has to exist before the call, as the checks below look for the lines logged during it.
  dorrit_test::LogCapture capture;
  const ScreenMap screens = Utils::GetScreensRect();
#if defined(_WIN32)
  EXPECT_GE(screens.size(), 1u);
#endif
  for (const auto& entry : screens) {
    EXPECT_TRUE(capture.Has(ToNarrow(entry.first) + ": P=")) << ToNarrow(entry.first);
  }
  // With a single screen more is known: it must be the primary, and as in the one-monitor layouts
  // above it is logged just once.
  if (screens.size() == 1) {
    const ScreenRect& only = screens.begin()->second;
    EXPECT_TRUE(only.primary);
    // The physical size was read (a device context was made for the monitor).
    EXPECT_GT(only.orgRect.right - only.orgRect.left, 0);
    EXPECT_GT(only.dpi, 0);
    EXPECT_EQ(capture.Count("|RECT{", LogLevel::Info), 1);
  }
}

}  // namespace
