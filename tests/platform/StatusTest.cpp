// The status registry: what reports store, what reads answer.
#include "PlatformFixture.h"

#include "platform/StatusRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

TEST_F(PlatformTest, StatusesStartUnknown) {
  EXPECT_EQ(plugin_->Statuses().GetStatus("MeetingStatus"), "Unknown");
  EXPECT_FALSE(plugin_->Statuses().IsMeetingInUse());
  EXPECT_FALSE(plugin_->Statuses().IsProjectorInUse());
  // The value next to a key in a query does not matter: 0 asks the same as the empty strings used
  // elsewhere. A status that was not reported is answered with the text "Unknown", not left out.
  EXPECT_EQ(Query(ParseJson(R"({"MeetingStatus":0})")), ParseJson(R"({"MeetingStatus":"Unknown"})"));
  // A read does not store anything.
  EXPECT_EQ(plugin_->Statuses().GetStatus("MeetingStatus"), "Unknown");
}

TEST_F(PlatformTest, EveryReportedKeyIsStored) {
  // The spelling counts: shareType starts with a small letter, unlike the other keys.
  const char* keys[] = {"EBoardStatus",    "ProjectorStatus", "ProjectorPushStatus",
                        "ProjectorBroadStatus", "ProjectorType", "MeetingStatus",
                        "MeetingType",     "shareType",       "ChromeAppStatus",
                        "ChromeAppType",   "HomepageStatus",  "GlobalWindowStatus",
                        "QuentaPassStatus"};
  Json::Value report(Json::objectValue);
  // The value is derived from the key, "v-MeetingType" for MeetingType, so values stored under the
  // wrong key would show.
  for (const char* key : keys) report[key] = std::string("v-") + key;
  // Two keys that must not be stored. ShareType differs from shareType just in its first letter
  // and may not overwrite it; OtherStatus has to read as "Unknown" afterwards.
  report["ShareType"] = "wrong letter case";
  report["OtherStatus"] = "not a status";
  Dispatch(MakeEvent("Business_MeetingApp", "StateChanged", report));
  for (const char* key : keys) EXPECT_EQ(plugin_->Statuses().GetStatus(key), std::string("v-") + key) << key;
  EXPECT_EQ(plugin_->Statuses().GetStatus("shareType"), "v-shareType");
  EXPECT_EQ(plugin_->Statuses().GetStatus("OtherStatus"), "Unknown");
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST_F(PlatformTest, EmptyReportsKeepAndLaterReportsOverwrite) {
  Dispatch(MakeEvent("Business_MeetingApp", "StateChanged", ParseJson(R"({"MeetingStatus":"InUse"})")));
  EXPECT_TRUE(plugin_->Statuses().IsMeetingInUse());
  // An empty text counts as nothing reported, so "InUse" survives. The next report, with "Ended",
  // does replace it.
  Dispatch(MakeEvent("Business_MeetingApp", "StateChanged", ParseJson(R"({"MeetingStatus":""})")));
  EXPECT_TRUE(plugin_->Statuses().IsMeetingInUse());
  Dispatch(MakeEvent("Business_MeetingApp", "StateChanged", ParseJson(R"({"MeetingStatus":"Ended"})")));
  EXPECT_FALSE(plugin_->Statuses().IsMeetingInUse());
  EXPECT_EQ(plugin_->Statuses().GetStatus("MeetingStatus"), "Ended");
}

TEST_F(PlatformTest, InUseIsCaseSensitive) {
  Dispatch(MakeEvent("Business_ProjectorApp", "StateChanged",
                     ParseJson(R"({"MeetingStatus":"inuse","ProjectorStatus":"INUSE"})")));
  // The comparison is exact: neither "inuse" nor "INUSE" turns a flag on, while "InUse" below
  // does.
  EXPECT_FALSE(plugin_->Statuses().IsMeetingInUse());
  EXPECT_FALSE(plugin_->Statuses().IsProjectorInUse());
  Dispatch(MakeEvent("Business_ProjectorApp", "StateChanged", ParseJson(R"({"ProjectorStatus":"InUse"})")));
  EXPECT_TRUE(plugin_->Statuses().IsProjectorInUse());
}

TEST_F(PlatformTest, PasswordChangeTakesEveryStatusKey) {
  // State and BusinessStatus ride along to show that this action takes no notice of them, while
  // ProjectorStatus is stored although the action's name speaks of the password.
  Dispatch(MakeEvent("Business_HomepageApp", "QuentaPassChanged",
                     ParseJson(R"({"QuentaPassStatus":"Changed","ProjectorStatus":"InUse","State":"Activate","BusinessStatus":"Start"})")));
  EXPECT_EQ(plugin_->Statuses().GetStatus("QuentaPassStatus"), "Changed");
  EXPECT_TRUE(plugin_->Statuses().IsProjectorInUse());
  // Only statuses: no stack change, nothing sent.
  EXPECT_TRUE(StackItems().empty());
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST_F(PlatformTest, StatusesOfOtherTypesReadLeniently) {
  Dispatch(MakeEvent("Business_EBoardApp", "StateChanged",
                     ParseJson(R"({"EBoardStatus":5,"HomepageStatus":{"a":1},"MeetingType":true})")));
  // Numbers and booleans are stored as their text, "5" and "true". An object has no text form and
  // counts like an empty report, so HomepageStatus stays "Unknown".
  EXPECT_EQ(plugin_->Statuses().GetStatus("EBoardStatus"), "5");
  EXPECT_EQ(plugin_->Statuses().GetStatus("MeetingType"), "true");
  EXPECT_EQ(plugin_->Statuses().GetStatus("HomepageStatus"), "Unknown");
}

TEST_F(PlatformTest, StoredOnlyKeysAreNotAnswered) {
  Dispatch(MakeEvent("Business_ProjectorApp", "StateChanged",
                     ParseJson(R"({"ProjectorType":"Wireless","GlobalWindowStatus":"Top"})")));
  EXPECT_EQ(plugin_->Statuses().GetStatus("ProjectorType"), "Wireless");
  EXPECT_EQ(plugin_->Statuses().GetStatus("GlobalWindowStatus"), "Top");
  // When none of the asked keys can be answered, the result is null and not an empty object.
  EXPECT_TRUE(Query(ParseJson(R"({"ProjectorType":1,"GlobalWindowStatus":1})")).isNull());
}

// Readers and writers on several threads: the registry's lock keeps every
// read whole (run under ThreadSanitizer).
TEST(StatusRegistryTest, LockSharesReadsAndSerialisesWrites) {
  StatusRegistry registry;
  // Several reader threads may set this flag, so it has to be atomic; a plain bool would be a data
  // race of the test's own.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    // The thread number w is copied because the loop variable changes while the thread runs. The
    // rest is captured by reference, which holds because the threads are joined before those
    // variables go.
    threads.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        // Adding w puts the writers out of step: at i = 0 writer 0 stores "Ended" and writer 1
        // "InUse", so the value keeps changing under the readers.
        registry.SetStatus("MeetingStatus", (i + w) % 2 ? "InUse" : "Ended");
        // The remainder gives Key0 to Key49. The first 50 rounds add entries while others read,
        // and the later rounds overwrite them.
        registry.SetStatus("Key" + std::to_string(i % 50), "v");
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::string v = registry.GetStatus("MeetingStatus");
        // "Unknown" is allowed because a reader may come before the first write. Any other text
        // would be a torn read.
        if (v != "InUse" && v != "Ended" && v != "Unknown") bad = true;
        registry.IsProjectorInUse();
      }
    });
  }
  // The joins come before the final checks, and a std::thread destroyed while still joinable would
  // end the program.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad.load());
  EXPECT_EQ(registry.GetStatus("Key49"), "v");
}

}  // namespace
}  // namespace platform_test
