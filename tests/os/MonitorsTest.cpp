// The primary-monitor rule on its own, and (on Linux with XRandR) the real
// enumeration against an Xvfb server with two monitors defined through RandR.
#include "os/Monitors.h"
#include "os/Path.h"

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TavrinBoard::os::kMonitorPrimary;
using TavrinBoard::os::MonitorInfo;

// Builds a 100 by 100 monitor with its top left corner at the given point, as only position and
// flags matter to the rule.
MonitorInfo At(int left, int top, uint32_t flags) {
  MonitorInfo m;
  m.left = left;
  m.top = top;
  m.right = left + 100;
  m.bottom = top + 100;
  m.flags = flags;
  return m;
}

// The rule is tried in order: a monitor already flagged primary wins, then the first one whose
// corner is at 0,0, then the first in the list. With corners at (-100,0) and (0,0) and no flag,
// the second is promoted; with (10,0) and (200,0) the first is. An empty list stays empty.
TEST(PromotePrimaryTest, OnePrimaryAlways) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> in;
    std::vector<uint32_t> flags;  // after
  };
  const Case cases[] = {
      {"empty stays empty", {}, {}},
      {"named primary kept", {At(0, 0, 0), At(100, 0, kMonitorPrimary)}, {0, kMonitorPrimary}},
      {"origin promoted", {At(-100, 0, 0), At(0, 0, 0)}, {0, kMonitorPrimary}},
      {"first when none at origin", {At(10, 0, 0), At(200, 0, 0)}, {kMonitorPrimary, 0}},
      {"other flags are not primary", {At(5, 5, 2), At(0, 0, 0)}, {2, kMonitorPrimary}},
      {"first at origin wins", {At(0, 0, 0), At(0, 0, 0)}, {kMonitorPrimary, 0}},
  };
  for (const Case& c : cases) {
    // The promotion changes its list in place, so it works on a copy of the constant case.
    std::vector<MonitorInfo> monitors = c.in;
    TavrinBoard::os::PromotePrimary(&monitors);
    std::vector<uint32_t> flags;
    for (const auto& m : monitors) flags.push_back(m.flags);
    EXPECT_EQ(flags, c.flags) << c.name;
  }
}

#if defined(DORRIT_TEST_XRANDR)

// Returns the first PATH entry that holds the named file, or an empty string when none does. For
// "/a:/b" it tries "/a/name", then "/b/name".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin";
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(':', at);
    // The last entry has no colon after it, so it ends at the end of the string; the next start is
    // then one past the size, which stops the loop.
    if (end == std::string::npos) end = rest.size();
    const std::string candidate = rest.substr(at, end - at) + "/" + name;
    if (TavrinBoard::os::FileExists(candidate)) return candidate;
    at = end + 1;
  }
  return {};
}

// An Xvfb server of its own (the display number it picks, written to its
// standard output), a 3200x1080 screen with RandR.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string xvfb = OnPath("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps installs it)";
    // Display number output goes to descriptor 1, the standard output that WaitLine reads below.
    ASSERT_TRUE(server_.Start(xvfb, {"-displayfd", "1", "-screen", "0", "3200x1080x24",
                                     "+extension", "RANDR", "-nolisten", "tcp"}));
    std::string line;
    // Xvfb writes the number once it is ready for clients, so this line serves both to learn the
    // display and to wait for start-up. A line of "5" gives ":5".
    ASSERT_TRUE(server_.WaitLine("", &line, std::chrono::seconds(60))) << server_.Output();
    display_ = ":" + line;
    // Set in this process because the enumeration runs here; the helper is given the same value
    // separately.
    dorrit_test::SetEnv("DISPLAY", display_);
  }
  void TearDown() override {
    dorrit_test::SetEnv("DISPLAY", "");
    // This also runs when SetUp skipped the test and no server was started, so both calls have to
    // cope with that.
    server_.Terminate();
    int code = 0;
    server_.Wait(&code);
  }
  // Runs the helper that defines the monitors.
  void Define(const std::vector<std::string>& args) {
    // Error output is merged in so that a failed run shows the helper's own message.
    dorrit_test::ChildProcess helper(dorrit_test::ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(helper.Start(dorrit_test::BesideTestExecutable("dorrit-set-monitors"), args,
                             {{"DISPLAY", display_}}));
    int code = -1;
    ASSERT_TRUE(helper.Wait(&code, std::chrono::seconds(60)));
    ASSERT_EQ(code, 0) << helper.Output();
  }
  std::vector<MonitorInfo> Enumerate() {
    std::vector<MonitorInfo> monitors;
    EXPECT_TRUE(TavrinBoard::os::EnumerateMonitors(&monitors));
    return monitors;
  }

  dorrit_test::ChildProcess server_{dorrit_test::ChildProcess::Stderr::kInherit};
  std::string display_;
};

// Each monitor takes six arguments: name, left, top, width, height and whether it is primary.
// Right starts at 1920 and is 1280 wide, so its right edge is 3200, the full width of the screen.
TEST_F(XvfbTest, TwoRandRMonitorsWithAndWithoutAPrimary) {
  // X names no primary: the monitor at the origin becomes the primary.
  Define({"Left", "0", "0", "1920", "1080", "0", "Right", "1920", "0", "1280", "1024", "0"});
  std::vector<MonitorInfo> monitors = Enumerate();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].deviceName, L"Left");
  EXPECT_EQ(monitors[0].flags, kMonitorPrimary);
  EXPECT_EQ(monitors[0].right, 1920);
  EXPECT_EQ(monitors[0].bottom, 1080);
  EXPECT_EQ(monitors[0].physicalWidth, 1920);
  EXPECT_EQ(monitors[1].deviceName, L"Right");
  EXPECT_EQ(monitors[1].flags, 0u);
  EXPECT_EQ(monitors[1].left, 1920);
  EXPECT_EQ(monitors[1].right, 3200);
  EXPECT_EQ(monitors[1].bottom, 1024);
  EXPECT_EQ(monitors[1].physicalHeight, 1024);

  // X's own primary is kept, and the origin is not promoted beside it.
  Define({"Left", "0", "0", "1920", "1080", "0", "Right", "1920", "0", "1280", "1024", "1"});
  monitors = Enumerate();
  ASSERT_EQ(monitors.size(), 2u);
  for (const auto& m : monitors) {
    // Right lies away from the origin, so a primary flag there can only come from X, and Left must
    // stay at 0.
    EXPECT_EQ(m.flags, m.deviceName == L"Right" ? kMonitorPrimary : 0u);
  }
}

TEST_F(XvfbTest, NoDisplayMeansNoMonitors) {
  dorrit_test::SetEnv("DISPLAY", "");
  // The list starts with one entry so that the check proves a failed enumeration empties it,
  // rather than leaving old monitors behind.
  std::vector<MonitorInfo> monitors{At(0, 0, 0)};
  EXPECT_FALSE(TavrinBoard::os::EnumerateMonitors(&monitors));
  EXPECT_TRUE(monitors.empty());
}

#endif

}  // namespace
