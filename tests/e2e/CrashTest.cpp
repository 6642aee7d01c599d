// The platform's state across a crash, with the real router and host: the
// applications play through the demo's steps, and at points along the way
// the host is killed (SIGKILL; TerminateProcess on Windows) once its journal
// holds what it answers; the host started again answers the current
// application, every status, the screens and the version exactly as before.
// A damaged journal found at the start is set aside and the start is clean;
// a clean stop ("quit") removes the journal. A second host on the same tree
// runs without the journal the first holds. Natively, and with the Windows
// host under Wine on the native bus when a win32 build is there.
#include "E2eSupport.h"
#include "Scenario.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

namespace e2e {
namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

constexpr const char* kPlatform = "Business_Platform";

// Everything a restart must answer as before.
const char* const kEverything = R"({"CurrentApp":"","MeetingStatus":"","MeetingType":"",
  "shareType":"","ProjectorStatus":"","ProjectorPushStatus":"","ProjectorBroadStatus":"",
  "HomepageStatus":"","ChromeAppStatus":"","ChromeAppType":"","EBoardStatus":"",
  "QuentaPassStatus":"","DisplayMode":"","PrimaryScreen":"","SmartVersion":""})";
const char* const kStatusKeys[] = {"MeetingStatus",  "MeetingType",   "shareType",
                                   "ProjectorStatus", "ProjectorPushStatus", "ProjectorBroadStatus",
                                   "HomepageStatus", "ChromeAppStatus", "ChromeAppType",
                                   "EBoardStatus",   "QuentaPassStatus", "DisplayMode"};

std::string ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when the journal's text holds the state the answer shows.
bool JournalHolds(const std::string& text, const Json::Value& answer) {
  Json::Value journal;
  if (!TavrinBoard::wire::ParseJson(text, &journal, nullptr) || !journal.isObject()) return false;
  const Json::Value& stack = journal["BusinessStack"];
  if (!stack.isArray() || !journal["Statuses"].isObject() || !journal["Screens"].isArray()) {
    return false;
  }
  if (answer.isMember("CurrentApp")) {
    if (stack.empty() || stack[0] != answer["CurrentApp"]) return false;
  } else if (!stack.empty()) {
    return false;
  }
  for (const char* key : kStatusKeys) {
    const Json::Value& stored = journal["Statuses"][key];
    const std::string answered = answer[key].asString();
    if (answered == "Unknown" ? !stored.isNull() : stored.asString() != answered) return false;
  }
  const unsigned screens = (answer.isMember("PrimaryScreen") ? 1u : 0u) +
                           (answer.isMember("SecondaryScreen") ? 1u : 0u);
  return journal["Screens"].size() == screens;
}

// The host, started and killed again and again on one staged tree.
class CrashingHost {
 public:
  // plainConsole: the host's own console lines instead of the log's warnings.
  CrashingHost(HostLauncher launcher, const Stage& stage, Router& router, BusClient& monitor,
               bool plainConsole = false)
      : launcher_(std::move(launcher)), stage_(stage), router_(router), monitor_(monitor) {
    launcher_.env.emplace_back("DORRIT_LOG_CONSOLE", plainConsole ? "" : "warn");
  }
  std::string Journal() const { return Join(Join(stage_.Root(), "logs"), std::string(kPlatform) + ".journal"); }

  // Starts the host and waits for the plugin's registration.
  bool Start() {
    host_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args = launcher_.leading;
    args.push_back("--address");
    args.push_back(router_.Address());
    if (!host_->Start(launcher_.program, args, launcher_.env)) return false;
    return monitor_.WaitFor([](const Json::Value& p) {
      return Field(p, {"ReqType"}).asString() == "RegTrace" &&
             Field(p, {"Sender"}).asString() == kPlatform;
    }, nullptr, 60s);
  }
  void Kill() {
    host_->Kill();
    host_->Wait(kWait);
  }
  bool Quit(int* code) { return host_->WriteLine("quit") && host_->Wait(kWait, code); }
  ChildProcess& Process() { return *host_; }

 private:
  HostLauncher launcher_;
  const Stage& stage_;
  Router& router_;
  BusClient& monitor_;
  std::unique_ptr<ChildProcess> host_;
};

void RunCrashes(const std::string& bin, bool windowsNames,
                const std::function<HostLauncher(const Stage&)>& launcherFor) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(bin, windowsNames);
  ASSERT_TRUE(stage.ok());
  const HostLauncher launcher = launcherFor(stage);
  const int port = router.Port();
  BusClient monitor, home, meeting, chrome, projector, toolbar;
  ASSERT_TRUE(monitor.Connect(port, "Monitor_crash"));
  ASSERT_TRUE(home.Connect(port, "Business_HomepageApp"));
  ASSERT_TRUE(meeting.Connect(port, "Business_MeetingApp"));
  ASSERT_TRUE(chrome.Connect(port, "Business_ChromeApp"));
  ASSERT_TRUE(projector.Connect(port, "Business_ProjectorApp"));
  ASSERT_TRUE(toolbar.Connect(port, "Business_ToolbarApp"));

  CrashingHost host(launcher, stage, router, monitor);
  // A journal that is no journal, as a crash in the middle of a disk's
  // failure might leave: set aside, and the start is clean.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(Join(stage.Root(), "logs")), ec);
  {
    std::ofstream out(std::filesystem::u8path(host.Journal()), std::ios::binary);
    out << "{\"Journal\":\"Dorrit platform state\",\"Version\":1,\"Statuses\":{\"MeetingStatus\":";
  }
  ASSERT_TRUE(host.Start()) << host.Process().Output();
  EXPECT_TRUE(host.Process().WaitForOutput("] set aside as [")) << host.Process().Output();
  Json::Value answer;
  ASSERT_TRUE(toolbar.Query(ParseJson(kEverything), &answer));
  EXPECT_EQ(answer["MeetingStatus"], "Unknown") << CompactJson(answer);
  EXPECT_FALSE(answer.isMember("CurrentApp")) << CompactJson(answer);

  int crashes = 0;
  // Kills the host once its journal holds what it answers, starts it again,
  // and checks that it answers the same.
  auto crash = [&](const char* where) {
    SCOPED_TRACE(where);
    Json::Value before;
    ASSERT_TRUE(toolbar.Query(ParseJson(kEverything), &before));
    std::string text;
    ASSERT_TRUE(dorrit_test::WaitUntil([&] { return JournalHolds(text = ReadFile(host.Journal()), before); }))
        << "the journal does not hold " << CompactJson(before) << "\njournal: " << text;
    host.Kill();
    ASSERT_TRUE(host.Start()) << host.Process().Output();
    ++crashes;
    EXPECT_TRUE(host.Process().WaitForOutput("State taken back from the journal")) << host.Process().Output();
    Json::Value after;
    ASSERT_TRUE(toolbar.Query(ParseJson(kEverything), &after));
    EXPECT_EQ(CompactJson(after), CompactJson(before));
    std::printf("crash %d (%s): %s\n", crashes, where, CompactJson(after).c_str());
  };

  Json::Value event;
  ASSERT_TRUE(home.Report("Activate", "Start", ParseJson(R"({"HomepageStatus":"Shown"})")));
  ASSERT_TRUE(projector.WaitForEvent("AppChanged"));
  ASSERT_TRUE(meeting.Report("Activate", "Start", ParseJson(R"({"MeetingStatus":"InUse","MeetingType":"Video"})")));
  ASSERT_TRUE(projector.WaitForEvent("AppChanged"));
  ASSERT_TRUE(chrome.Report("Activate", "Start", ParseJson(R"({"ChromeAppStatus":"Open"})")));
  ASSERT_TRUE(projector.WaitForEvent("AppChanged"));
  crash("the browser on top of a meeting in use");

  // The decision after the restart is the one before it: with the meeting
  // in use, the browser's stop brings the meeting forward.
  ASSERT_TRUE(chrome.Report("UnActivate", "Stop", ParseJson(R"({"BusinessCnt":0,"ChromeAppStatus":"Closed"})")));
  ASSERT_TRUE(meeting.WaitForEvent("Activate"));
  crash("the meeting brought forward");

  ASSERT_TRUE(projector.Report("Activate", "Start", ParseJson(R"({"ProjectorStatus":"InUse","shareType":"Wireless"})")));
  ASSERT_TRUE(projector.WaitForEvent("AppChanged"));
  ASSERT_TRUE(home.Event("ScreenChange", ParseJson(R"({"ScreenInfo":{
      "PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"\\\\.\\DISPLAY1"},
      "SecondaryScreen":{"Left":1920,"Top":0,"Right":3200,"Bottom":1024,"DisplayDevName":"\\\\.\\DISPLAY2"}}})")));
  ASSERT_TRUE(home.WaitForEvent("ScreenChange"));
  ASSERT_TRUE(meeting.Event("AppInitialize", ParseJson(R"({"SmartVersion":"9.9.1","ScreenInfo":{
      "PrimaryScreen":{"Left":0,"Top":0,"Right":1280,"Bottom":720,"DisplayDevName":"\\\\.\\DISPLAY1"}}})")));
  ASSERT_TRUE(meeting.Query(ParseJson(R"({"SmartVersion":""})"), &answer));  // after the event
  ASSERT_EQ(answer["SmartVersion"], "9.9.1");
  crash("a projection in use, the screens and the version announced");

  // The meeting stops under the projection in use: the projection is
  // activated again, as without the crash.
  ASSERT_TRUE(meeting.Report("UnActivate", "Stop", ParseJson(R"({"BusinessCnt":0,"MeetingStatus":"UnUsed"})")));
  ASSERT_TRUE(projector.WaitForEvent("Activate"));
  crash("the meeting stopped under the projection");

  ASSERT_TRUE(chrome.Event("Reset", Json::Value(Json::objectValue)));
  ASSERT_TRUE(home.WaitForEvent("Activate"));
  crash("after a reset");
  EXPECT_EQ(crashes, 5);

  // A clean stop removes the journal; the next start is clean.
  int code = -1;
  ASSERT_TRUE(host.Quit(&code)) << host.Process().Output();
  EXPECT_EQ(code, 0) << host.Process().Output();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(host.Journal())));
  ASSERT_TRUE(host.Start()) << host.Process().Output();
  ASSERT_TRUE(toolbar.Query(ParseJson(kEverything), &answer));
  EXPECT_EQ(answer["ProjectorStatus"], "Unknown") << CompactJson(answer);
  EXPECT_EQ(host.Process().Count("State taken back"), 0) << host.Process().Output();
  ASSERT_TRUE(host.Quit(&code)) << host.Process().Output();
}

// Two platforms on one tree: the second finds the first's journal held,
// says so on its console, runs without a journal and stops cleanly without
// touching the first's. The first's lock goes with it when it is killed:
// the next host takes the journal back; a clean stop releases it too.
void RunTwoOnOneTree(const std::string& bin, bool windowsNames,
                     const std::function<HostLauncher(const Stage&)>& launcherFor) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(bin, windowsNames);
  ASSERT_TRUE(stage.ok());
  const HostLauncher launcher = launcherFor(stage);
  const int port = router.Port();
  BusClient monitor, home, toolbar;
  ASSERT_TRUE(monitor.Connect(port, "Monitor_two"));
  ASSERT_TRUE(home.Connect(port, "Business_HomepageApp"));
  ASSERT_TRUE(toolbar.Connect(port, "Business_ToolbarApp"));

  CrashingHost first(launcher, stage, router, monitor);
  ASSERT_TRUE(first.Start()) << first.Process().Output();
  ASSERT_TRUE(home.Report("Activate", "Start", ParseJson(R"({"HomepageStatus":"Shown"})")));
  Json::Value before;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] {
    return toolbar.Query(ParseJson(kEverything), &before) && before["CurrentApp"] == "HomepageApp";
  })) << CompactJson(before);
  std::string held;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return JournalHolds(held = ReadFile(first.Journal()), before); }))
      << "journal: " << held;

  {
    // The second one takes the bus name over; its state goes nowhere.
    CrashingHost second(launcher, stage, router, monitor, /*plainConsole=*/true);
    ASSERT_TRUE(second.Start()) << second.Process().Output();
    std::string line;
    EXPECT_TRUE(second.Process().WaitLine("is held by another platform", &line))
        << second.Process().Output();
    EXPECT_EQ(line.rfind("dorrit-host: Journal [", 0), 0u) << line;
    EXPECT_NE(line.find(" (process "), std::string::npos) << line;
    ASSERT_TRUE(home.Report("UnActivate", "Stop", ParseJson(R"({"BusinessCnt":0,"HomepageStatus":"Hidden"})")));
    Json::Value answer;
    ASSERT_TRUE(dorrit_test::WaitUntil([&] {
      return toolbar.Query(ParseJson(R"({"HomepageStatus":""})"), &answer) &&
             answer["HomepageStatus"] == "Hidden";
    })) << CompactJson(answer);
    int code = -1;
    ASSERT_TRUE(second.Quit(&code)) << second.Process().Output();
    EXPECT_EQ(code, 0) << second.Process().Output();
    EXPECT_EQ(second.Process().Count("State taken back"), 0) << second.Process().Output();
    EXPECT_EQ(second.Process().Count("set aside"), 0) << second.Process().Output();
  }
  EXPECT_EQ(ReadFile(first.Journal()), held);

  // The killed first's lock is gone: the next host has the journal.
  first.Kill();
  CrashingHost third(launcher, stage, router, monitor);
  ASSERT_TRUE(third.Start()) << third.Process().Output();
  EXPECT_TRUE(third.Process().WaitForOutput("State taken back from the journal")) << third.Process().Output();
  Json::Value after;
  ASSERT_TRUE(toolbar.Query(ParseJson(kEverything), &after));
  EXPECT_EQ(CompactJson(after), CompactJson(before));
  EXPECT_EQ(third.Process().Count("is held by another platform"), 0) << third.Process().Output();
  int code = -1;
  ASSERT_TRUE(third.Quit(&code)) << third.Process().Output();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(third.Journal())));

  // Released at the clean stop: the next start is clean and has the lock.
  CrashingHost fourth(launcher, stage, router, monitor);
  ASSERT_TRUE(fourth.Start()) << fourth.Process().Output();
  ASSERT_TRUE(home.Report("Activate", "Start", ParseJson(R"({"HomepageStatus":"Shown"})")));
  ASSERT_TRUE(dorrit_test::WaitUntil([&] {
    return JournalHolds(ReadFile(fourth.Journal()), before);
  })) << fourth.Process().Output();
  EXPECT_EQ(fourth.Process().Count("is held by another platform"), 0) << fourth.Process().Output();
  EXPECT_EQ(fourth.Process().Count("State taken back"), 0) << fourth.Process().Output();
  ASSERT_TRUE(fourth.Quit(&code)) << fourth.Process().Output();
}

TEST(Crash, TheRestartedHostAnswersAsBefore) {
  RunCrashes(BinDir(), kWindows, [](const Stage& stage) {
    return HostLauncher{Join(stage.Bin(), ExeName("dorrit-host")), {}, {}};
  });
}

TEST(Crash, ASecondHostOnTheTreeLeavesTheFirstsJournal) {
  RunTwoOnOneTree(BinDir(), kWindows, [](const Stage& stage) {
    return HostLauncher{Join(stage.Bin(), ExeName("dorrit-host")), {}, {}};
  });
}

#if !defined(_WIN32)
// The Windows host under Wine on the native bus: the win32 build's bin and a
// launcher of its host, or the reason there is none (a skip).
struct WineHost {
  std::string bin;
  std::string missing;
  std::function<HostLauncher(const Stage&)> launcher;
};

WineHost FindWineHost() {
  WineHost found;
  const char* configured = std::getenv("DORRIT_WIN32_BUILD");
  const std::string build = configured && *configured ? configured : DORRIT_WIN32_BUILD_DIR;
  found.bin = Join(build, "bin");
  for (const char* file : {"dorrit-host.exe", "Dorrit.dll", "LogLibrary.dll"}) {
    if (!std::filesystem::exists(Join(found.bin, file))) {
      found.missing = "no win32 build at " + build + " (" + file + " missing)";
      return found;
    }
  }
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  const std::string wineRun = Join(Join(source ? source : ".", "cmake"), "wine-run");
  found.launcher = [wineRun, build](const Stage& stage) {
    return HostLauncher{wineRun, {Join(stage.Bin(), "dorrit-host.exe")},
                        {{"WINEPREFIX", Join(build, "wineprefix")}}};
  };
  return found;
}

TEST(Crash, TheRestartedWindowsHostAnswersAsBefore) {
  const WineHost wine = FindWineHost();
  if (!wine.missing.empty()) GTEST_SKIP() << wine.missing;
  RunCrashes(wine.bin, true, wine.launcher);
}

TEST(Crash, ASecondWindowsHostOnTheTreeLeavesTheFirstsJournal) {
  const WineHost wine = FindWineHost();
  if (!wine.missing.empty()) GTEST_SKIP() << wine.missing;
  RunTwoOnOneTree(wine.bin, true, wine.launcher);
}
#endif

}  // namespace
}  // namespace e2e
