// The state journal: its text holds the whole state and reads back equal;
// a text that is damaged, of another version or out of bounds is refused
// whole; the writer puts every change on disk, and the platform takes the
// state of a run that did not stop cleanly back and answers as before.
#include "PlatformFixture.h"

#include "os/File.h"
#include "os/Path.h"
#include "platform/StateJournal.h"
#include "support/TestSupport.h"
#include "wire/Json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace platform_test {
namespace {

PlatformState SampleState() {
  PlatformState state;
  state.statuses = {{"MeetingStatus", "InUse"}, {"ProjectorStatus", "UnUsed"},
                    {"DisplayMode", "DoubleScreen"}, {"shareType", "caf\xC3\xA9"}};
  state.stack = {"ChromeApp", "MeetingApp", "HomepageApp"};
  ScreenRect primary{};
  primary.rect = {0, 0, 1920, 1080};
  primary.primary = true;
  ScreenRect secondary{};
  secondary.rect = {1920, -120, 3840, 960};
  state.screens[L"\\\\.\\DISPLAY1"] = primary;
  state.screens[L"\\\\.\\DISPLAY2"] = secondary;
  state.versions["SmartVersion"] = "2.4.1";
  return state;
}

std::string ReadText(const std::string& path) {
  std::string text;
  int error = 0;
  return TavrinBoard::os::ReadRegularFile(path, 1 << 22, &text, &error) == TavrinBoard::os::FileRead::kOk
             ? text
             : std::string("<none>");
}

TEST(JournalText, HoldsTheWholeStateAndReadsBackEqual) {
  const PlatformState state = SampleState();
  PlatformState read;
  std::string why;
  ASSERT_TRUE(ParseJournal(JournalText(state), &read, &why)) << why;
  EXPECT_TRUE(read == state);
  // The empty state too.
  ASSERT_TRUE(ParseJournal(JournalText(PlatformState{}), &read, &why)) << why;
  EXPECT_TRUE(read == PlatformState{});
}

struct Damage {
  const char* what;
  std::string text;
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.what; }

// A valid journal with one member replaced by value (JSON text).
std::string With(const std::string& member, const std::string& value) {
  Json::Value root = ParseJson(JournalText(SampleState()));
  root[member] = ParseJson(value);
  return TavrinBoard::wire::CompactJson(root);
}

std::vector<Damage> Damages() {
  const std::string good = JournalText(SampleState());
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "[";
  std::string longStack = "[";
  for (int i = 0; i < 33; ++i) longStack += std::string(i ? "," : "") + "\"App\"";
  longStack += "]";
  const std::string screen = R"({"DisplayDevName":"D","Left":0,"Top":0,"Right":1,"Bottom":1,"Primary":true})";
  return {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"not JSON", "\x1bLua binary"},
      {"nested without end", deep},
      {"an array", "[]"},
      {"no mark", With("Journal", "\"Something else\"")},
      {"another version", With("Version", "2")},
      {"version as text", With("Version", "\"1\"")},
      {"statuses not an object", With("Statuses", "[]")},
      {"an unknown status", With("Statuses", R"({"OtherStatus":"x"})")},
      {"a status not a text", With("Statuses", R"({"MeetingStatus":1})")},
      {"stack not an array", With("BusinessStack", "\"ChromeApp\"")},
      {"stack over its limit", With("BusinessStack", longStack)},
      {"stack entry not a text", With("BusinessStack", R"(["ChromeApp",null])")},
      {"no stack", With("BusinessStack", "null")},
      {"three screens", With("Screens", "[" + screen + "," + screen + "," + screen + "]")},
      {"a side past 32 bits", With("Screens", R"([{"DisplayDevName":"D","Left":4294967296,"Top":0,"Right":1,"Bottom":1,"Primary":true}])")},
      {"a side as text", With("Screens", R"([{"DisplayDevName":"D","Left":"0","Top":0,"Right":1,"Bottom":1,"Primary":true}])")},
      {"a side not whole", With("Screens", R"([{"DisplayDevName":"D","Left":0.5,"Top":0,"Right":1,"Bottom":1,"Primary":true}])")},
      {"no primary flag", With("Screens", R"([{"DisplayDevName":"D","Left":0,"Top":0,"Right":1,"Bottom":1}])")},
      {"a device name not a text", With("Screens", R"([{"DisplayDevName":7,"Left":0,"Top":0,"Right":1,"Bottom":1,"Primary":true}])")},
      {"an unknown version key", With("Versions", R"({"Other":"1"})")},
  };
}

class DamagedJournal : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedJournal, IsRefusedWhole) {
  PlatformState state = SampleState();
  state.stack = {"Untouched"};
  std::string why;
  EXPECT_FALSE(ParseJournal(GetParam().text, &state, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(state.stack, std::vector<std::string>{"Untouched"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedJournal, ::testing::ValuesIn(Damages()));

class JournalFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("Business_Platform.journal"); }
  dorrit_test::TempDir dir_;
  dorrit_test::LogCapture log_;
};

TEST_F(JournalFile, EveryChangeIsWrittenAndACleanStopRemovesIt) {
  PlatformState previous;
  StateJournal journal;
  EXPECT_EQ(journal.Open(Path(), &previous), StateJournal::Start::kClean);
  PlatformState state;
  state.stack = {"HomepageApp"};
  journal.Note(state);
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == JournalText(state); }));
  // Changes in a row: the last one is what the file ends with.
  for (int i = 0; i < 50; ++i) {
    state.statuses["MeetingStatus"] = "v" + std::to_string(i);
    journal.Note(state);
  }
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == JournalText(state); }));
  journal.Remove();
  EXPECT_LT(journal.Writes(), 50);  // coalesced
  EXPECT_FALSE(TavrinBoard::os::PathExists(Path()));
  EXPECT_FALSE(TavrinBoard::os::PathExists(Path() + ".tmp"));
}

// Windows refuses to replace the file while something holds it open (a
// reader, a virus scanner): the refused state still lands once it is closed.
TEST_F(JournalFile, AStateRefusedWhileTheFileIsHeldOpenLandsAfterwards) {
  PlatformState previous;
  StateJournal journal;
  ASSERT_EQ(journal.Open(Path(), &previous), StateJournal::Start::kClean);
  PlatformState state;
  state.stack = {"HomepageApp"};
  journal.Note(state);
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == JournalText(state); }));
  {
    std::ifstream reader(std::filesystem::u8path(Path()), std::ios::binary);
    ASSERT_TRUE(reader);
    state.stack = {"MeetingApp"};
    journal.Note(state);
    EXPECT_TRUE(dorrit_test::WaitUntil([&] { return journal.Writes() >= 2; }));
  }
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == JournalText(state); }));
  journal.Remove();
}

TEST_F(JournalFile, ThePreviousRunsStateIsTakenBack) {
  ASSERT_TRUE(dir_.Write("Business_Platform.journal", JournalText(SampleState())));
  PlatformState previous;
  StateJournal journal;
  EXPECT_EQ(journal.Open(Path(), &previous), StateJournal::Start::kTakenBack);
  EXPECT_TRUE(previous == SampleState());
  EXPECT_TRUE(log_.Has("State taken back from the journal [" + Path() + "]", LogLevel::Warn));
  // The same state noted again is not written again.
  journal.Note(previous);
  journal.Remove();
  EXPECT_EQ(journal.Writes(), 0);
}

TEST_F(JournalFile, ADamagedJournalIsSetAsideAndTheStartIsClean) {
  const std::string damaged = With("Version", "7");
  ASSERT_TRUE(dir_.Write("Business_Platform.journal", damaged));
  PlatformState previous;
  StateJournal journal;
  EXPECT_EQ(journal.Open(Path(), &previous), StateJournal::Start::kSetAside);
  EXPECT_TRUE(previous == PlatformState{});
  EXPECT_TRUE(log_.Has("Journal [" + Path() + "] set aside as [" + Path() + ".damaged]: a journal of "
                       "another version", LogLevel::Warn));
  EXPECT_FALSE(TavrinBoard::os::PathExists(Path()));
  EXPECT_EQ(ReadText(Path() + ".damaged"), damaged);
}

// A second platform on the same tree: it finds the journal's lock held,
// says so once, and runs without a journal; the first one's journal is
// neither read, set aside, written nor removed. The first's clean stop
// releases the lock: the next start has the journal again.
TEST_F(JournalFile, ASecondPlatformRunsWithoutTheJournalTheFirstHolds) {
  ASSERT_TRUE(dir_.Write("Business_Platform.journal", JournalText(SampleState())));
  PlatformState previous;
  StateJournal first;
  ASSERT_EQ(first.Open(Path(), &previous), StateJournal::Start::kTakenBack);
  PlatformState state;
  state.stack = {"MeetingApp"};
  first.Note(state);
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == JournalText(state); }));

  {
    dorrit_test::LogCapture log;
    PlatformState seen;
    StateJournal second;
    EXPECT_EQ(second.Open(Path(), &seen), StateJournal::Start::kHeldElsewhere);
    EXPECT_TRUE(seen == PlatformState{});
    EXPECT_EQ(second.Path(), "");
    EXPECT_TRUE(log.Has("Journal [" + Path() + "] is held by another platform (process ",
                        LogLevel::Warn));
    EXPECT_EQ(log.Count("is held by another platform"), 1);
    PlatformState other;
    other.stack = {"ChromeApp"};
    second.Note(other);
    second.Remove();
    EXPECT_EQ(second.Writes(), 0);
  }
  // Its stop and its end leave the first's journal and lock as they were.
  EXPECT_EQ(ReadText(Path()), JournalText(state));
  PlatformState later;
  StateJournal third;
  EXPECT_EQ(third.Open(Path(), &later), StateJournal::Start::kHeldElsewhere);

  first.Remove();
  EXPECT_FALSE(TavrinBoard::os::PathExists(Path()));
  StateJournal fourth;
  EXPECT_EQ(fourth.Open(Path(), &later), StateJournal::Start::kClean);
  fourth.Remove();
}

TEST_F(JournalFile, ALockThatCannotBeTakenMeansNoJournal) {
  const std::string path = dir_.File("no-such-folder") + "/x/Business_Platform.journal";
  PlatformState previous;
  StateJournal journal;
  // A file where the folder should be: the lock beside the journal cannot be made.
  ASSERT_TRUE(dir_.Write("no-such-folder", "a file, not a folder"));
  EXPECT_EQ(journal.Open(path, &previous), StateJournal::Start::kNotLocked);
  EXPECT_TRUE(log_.Has("cannot be locked", LogLevel::Warn));
  EXPECT_EQ(journal.Path(), "");
  journal.Remove();
}

// The platform with its journal: the state after a few reports, a crash
// (the journal is kept as the dead run left it), and a new platform that
// answers every status and the current application as before.
class PlatformJournal : public PlatformTest {
 protected:
  PlatformJournal() { dorrit_test::SetEnv("DORRIT_LOG_DIR", dir_.Path()); }
  ~PlatformJournal() override { dorrit_test::SetEnv("DORRIT_LOG_DIR", ""); }
  std::string Path() const { return dir_.File(std::string(kName) + ".journal"); }
  dorrit_test::TempDir dir_;
};

TEST_F(PlatformJournal, ARestartAfterACrashAnswersAsBefore) {
  plugin_->OnInitialize();
  Dispatch(StartReport("Business_HomepageApp", R"({"HomepageStatus":"Shown"})"));
  Dispatch(StartReport("Business_MeetingApp", R"({"MeetingStatus":"InUse","MeetingType":"Video"})"));
  Dispatch(StartReport("Business_ChromeApp", R"({"ChromeAppStatus":"Open"})"));
  Dispatch(MakeEvent("Business_MeetingApp", "AppInitialize",
                     ParseJson(R"({"SmartVersion":"9.1","ScreenInfo":{"PrimaryScreen":
                       {"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"\\\\.\\DISPLAY1"}}})")));
  const Json::Value everything = ParseJson(R"({"CurrentApp":"","MeetingStatus":"","MeetingType":"",
      "HomepageStatus":"","ChromeAppStatus":"","ProjectorStatus":"","DisplayMode":"",
      "SmartVersion":"","PrimaryScreen":""})");
  const Json::Value before = Query(everything);
  ASSERT_EQ(before["CurrentApp"], "ChromeApp");
  const std::string expected = JournalText(plugin_->CurrentState());
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return ReadText(Path()) == expected; }));

  // The crash: the file stays as the dead run left it.
  const std::string left = ReadText(Path());
  plugin_.reset();
  ASSERT_TRUE(dir_.Write(std::string(kName) + ".journal", left));

  dorrit_test::LogCapture log;
  plugin_ = std::make_shared<DorritPlugin>();
  plugin_->SetName(kName);
  plugin_->Context().SetDefaultChannel(channel_);
  plugin_->OnInitialize();
  EXPECT_TRUE(log.Has("State taken back from the journal", LogLevel::Warn));
  EXPECT_EQ(Query(everything), before);
  EXPECT_EQ(StackItems(), (std::vector<std::string>{"ChromeApp", "MeetingApp", "HomepageApp"}));

  // A clean stop removes it: the next start is clean.
  plugin_.reset();
  EXPECT_FALSE(TavrinBoard::os::PathExists(Path()));
}

}  // namespace
}  // namespace platform_test
