// Display mode at an application's start, the screen map and the
// "ScreenChange" announcement.
#include "PlatformFixture.h"

#include "os/Path.h"
#include "platform/Utils.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace platform_test {
namespace {

// The two screens lie side by side: the primary spans x from 0 to 1920, and the secondary goes on
// from 1920 to 3200, so it is 1280 wide. In the raw string the backslashes are JSON escapes; once
// parsed, the name is \\.\DISPLAY1, the same text as the wide literals in the tests.
const char kPrimary[] =
    R"({"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"\\\\.\\DISPLAY1"})";
const char kSecondary[] =
    R"({"Left":1920,"Top":0,"Right":3200,"Bottom":1024,"DisplayDevName":"\\\\.\\DISPLAY2"})";

// Builds the inner parameter of a report. A null argument leaves its screen out, so with two nulls
// ScreenInfo is still present, as an empty object.
Json::Value Info(const char* primary, const char* secondary) {
  Json::Value inner(Json::objectValue);
  // The reference points into inner, so filling info fills the returned value. Assigning an object
  // at once keeps ScreenInfo from staying null when neither screen is given.
  Json::Value& info = inner["ScreenInfo"];
  info = Json::Value(Json::objectValue);
  if (primary) info["PrimaryScreen"] = ParseJson(primary);
  if (secondary) info["SecondaryScreen"] = ParseJson(secondary);
  return inner;
}

// Fakes an enumeration with entries M0, M1 and so on, where just M0 is primary; a count of 0 gives
// an empty map. The count is captured by value because the returned function outlives this call.
DorritPlugin::ScreenSource Monitors(int count) {
  return [count] {
    ScreenMap screens;
    for (int i = 0; i < count; ++i) screens[L"M" + std::to_wstring(i)].primary = i == 0;
    return screens;
  };
}

// The two helpers lead to different effects: AppInitialize sets the display mode and announces
// nothing, while ScreenChange announces and leaves the display mode as it was. Both replace the
// screen map.
class ScreensTest : public PlatformTest {
 protected:
  void Initialize(const Json::Value& inner) {
    Dispatch(MakeEvent("Business_HomepageApp", "AppInitialize", inner));
  }
  void Change(const Json::Value& inner) {
    Dispatch(MakeEvent("Business_HomepageApp", "ScreenChange", inner));
  }
};

TEST_F(ScreensTest, ModeFollowsTheEnumeratedMonitorsNotTheReport) {
  // Enumeration and report disagree on purpose: two monitors are found but one is reported. The
  // mode has to follow the 2, the map the 1.
  plugin_->SetScreenSource(Monitors(2));
  Initialize(Info(kPrimary, nullptr));
  EXPECT_EQ(plugin_->Statuses().GetStatus("DisplayMode"), "DoubleScreen");
  ASSERT_EQ(plugin_->Screens().size(), 1u);
  const ScreenRect& screen = plugin_->Screens().at(L"\\\\.\\DISPLAY1");
  EXPECT_TRUE(screen.primary);
  EXPECT_EQ(screen.rect.right, 1920);
  EXPECT_EQ(screen.rect.bottom, 1080);
  // The report has no members for orgRect and dpi, so they stay zero.
  EXPECT_EQ(screen.orgRect.right, 0);
  EXPECT_EQ(screen.dpi, 0);

  // The reverse disagreement: two screens reported, none or one enumerated. The mode must fall
  // back from DoubleScreen, so it is worked out again at each initialisation.
  for (int count : {0, 1}) {
    plugin_->SetScreenSource(Monitors(count));
    Initialize(Info(kPrimary, kSecondary));
    EXPECT_EQ(plugin_->Statuses().GetStatus("DisplayMode"), "SingleScreen") << count;
    EXPECT_EQ(plugin_->Screens().size(), 2u);
  }
  // Nothing announced at initialisation.
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST_F(ScreensTest, RealEnumerationDecidesTheModeToo) {
  plugin_->SetScreenSource(nullptr);
  Initialize(Info(nullptr, nullptr));
  // The expectation comes from the same enumeration at run time, so the test holds on a machine
  // with several monitors, one or none.
  const size_t monitors = Utils::GetScreensRect().size();
  EXPECT_EQ(plugin_->Statuses().GetStatus("DisplayMode"), monitors > 1 ? "DoubleScreen" : "SingleScreen");
}

TEST_F(ScreensTest, ChangeAnnouncesOldAndNewModeToAll) {
  plugin_->SetScreenSource(Monitors(1));
  Initialize(Info(kPrimary, nullptr));
  Json::Value both = Info(kPrimary, kSecondary);
  Package change = MakeEvent("Business_HomepageApp", "ScreenChange", both);
  Dispatch(change);
  EXPECT_EQ(plugin_->Screens().size(), 2u);
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(SentByPlatform(sent[0], {"All", "Event", &change}));
  Json::Value expected(Json::objectValue);
  expected["Action"] = "ScreenChange";
  // Old and new status follow the number of reported screens, 1 before and 2 after, although the
  // screen source still yields one monitor.
  expected["Parameter"]["NewStatus"] = "DoubleScreen";
  expected["Parameter"]["OldStatus"] = "SingleScreen";
  expected["Parameter"]["ScreenInfo"] = both["ScreenInfo"];
  EXPECT_EQ(sent[0].Root()["Parameter"], expected);
  // The change does not touch the display mode.
  EXPECT_EQ(plugin_->Statuses().GetStatus("DisplayMode"), "SingleScreen");
}

TEST_F(ScreensTest, ChangeWithoutScreenInfoEmptiesTheMap) {
  Change(Info(kPrimary, kSecondary));
  channel_->ClearSent();
  // A report without ScreenInfo counts as zero screens: the status drops from DoubleScreen to
  // SingleScreen, and ScreenInfo is announced as null instead of being left out.
  Change(Json::Value(Json::objectValue));
  EXPECT_TRUE(plugin_->Screens().empty());
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(TavrinBoard::ToCompactJson(sent[0].Root()["Parameter"]),
            R"({"Action":"ScreenChange","Parameter":{"NewStatus":"SingleScreen","OldStatus":"DoubleScreen","ScreenInfo":null}})");
}

TEST_F(ScreensTest, ReportsOfOtherShapesAddNothing) {
  Json::Value inner(Json::objectValue);
  // A bare string is no screen and gets skipped, but the valid secondary in the same report is
  // still stored.
  inner["ScreenInfo"]["PrimaryScreen"] = "\\\\.\\DISPLAY1";
  inner["ScreenInfo"]["SecondaryScreen"] = ParseJson(kSecondary);
  Change(inner);
  ASSERT_EQ(plugin_->Screens().size(), 1u);
  EXPECT_FALSE(plugin_->Screens().begin()->second.primary);

  Json::Value notObject(Json::objectValue);
  // An array is not accepted even with a valid screen inside. The map must also lose the entry
  // left from the change above, going from 1 to 0.
  notObject["ScreenInfo"] = Json::Value(Json::arrayValue);
  notObject["ScreenInfo"].append(ParseJson(kPrimary));
  Change(notObject);
  EXPECT_TRUE(plugin_->Screens().empty());

  // Members of other types read leniently: missing numbers are 0.
  Change(Info(R"({"Left":"x","DisplayDevName":7})", nullptr));
  ASSERT_EQ(plugin_->Screens().size(), 1u);
  EXPECT_EQ(plugin_->Screens().begin()->first, L"7");
  EXPECT_EQ(plugin_->Screens().begin()->second.rect.left, 0);
}

TEST_F(ScreensTest, SameDeviceNameLeavesOneSecondary) {
  // Both screens use DISPLAY1 as their key, so the secondary replaces the primary and one entry is
  // left of two. The query for PrimaryScreen then brings back just the SecondaryScreen.
  const char same[] = R"({"Left":-1280,"Top":0,"Right":0,"Bottom":1024,"DisplayDevName":"\\\\.\\DISPLAY1"})";
  Change(Info(kPrimary, same));
  ASSERT_EQ(plugin_->Screens().size(), 1u);
  EXPECT_FALSE(plugin_->Screens().begin()->second.primary);
  EXPECT_EQ(TavrinBoard::ToCompactJson(Query(ParseJson(R"({"PrimaryScreen":""})"))),
            R"({"SecondaryScreen":{"Bottom":1024,"DockSize":0,"Left":-1280,"Right":0,"Top":0}})");
}

TEST_F(ScreensTest, DeviceNamesBecomeWide) {
  Change(Info(R"({"Left":1,"DisplayDevName":"Bildschirm \u00e4"})", nullptr));
  ASSERT_EQ(plugin_->Screens().size(), 1u);
  EXPECT_EQ(plugin_->Screens().begin()->first, TavrinBoard::os::ToWide("Bildschirm \xc3\xa4"));
}

TEST_F(ScreensTest, VersionIsKeptUntilReplaced) {
  EXPECT_EQ(Query(ParseJson(R"({"SmartVersion":""})"))["SmartVersion"].asString(), "");
  Json::Value inner(Json::objectValue);
  inner["SmartVersion"] = "1.0.7";
  Initialize(inner);
  // This initialisation has no SmartVersion and must not reset the stored "1.0.7" to the empty
  // start value.
  Initialize(Json::Value(Json::objectValue));
  EXPECT_EQ(Query(ParseJson(R"({"SmartVersion":""})"))["SmartVersion"].asString(), "1.0.7");
  inner["SmartVersion"] = "1.0.8";
  Initialize(inner);
  EXPECT_EQ(Query(ParseJson(R"({"SmartVersion":""})"))["SmartVersion"].asString(), "1.0.8");
}

TEST_F(ScreensTest, FailedAnnouncementIsLogged) {
  plugin_->SetName("All");  // an event to all would go to the platform itself
  dorrit_test::LogCapture log;
  Change(Info(kPrimary, nullptr));
  EXPECT_TRUE(log.Has("Trigger event [ScreenChange] failed.", LogLevel::Error));
  // The new map stays in place although its announcement failed.
  EXPECT_EQ(plugin_->Screens().size(), 1u);
}

}  // namespace
}  // namespace platform_test
