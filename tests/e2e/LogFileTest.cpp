// The host's log file where the runtime tree keeps it (<root>/logs/), as it
// is on disk while the host runs, after it is killed and after a clean stop.
#include "E2eSupport.h"
#include "UnreadConsole.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string StagedHost(const Stage& stage) { return Join(stage.Bin(), ExeName("dorrit-host")); }
std::string HostLog(const Stage& stage) {
  return Join(Join(stage.Root(), "logs"), "dorrit-host.log");
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Lines whose message is exactly "Begin" (a line ends with "\n" or "\r\n").
int Begins(const std::string& text) {
  return Occurrences(text, "| Begin\n") + Occurrences(text, "| Begin\r\n");
}

// Waits for the platform's registration as Business_Platform.
bool Registered(BusClient& monitor) {
  return monitor.WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "RegTrace" &&
           Field(p, {"Sender"}).asString() == "Business_Platform";
  }, nullptr, 60s);
}

// A state change reaches the file on its own, with nothing logged after it
// and the host still running (the periodic flush), and is still there after
// the host is killed. The next run starts on a line of its own, even after
// a line that a killed run left without its line feed.
TEST(HostLog, StateChangeSurvivesAKillAndTheNextRunStartsANewLine) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  BusClient monitor;
  ASSERT_TRUE(monitor.Connect(router.Port(), "Monitor_log"));
  BusClient tester;
  ASSERT_TRUE(tester.Connect(router.Port(), "Business_Tester"));

  ChildProcess host;
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", router.Address()},
                         {{"DORRIT_LOG_LEVEL", "info"}}));
  ASSERT_TRUE(Registered(monitor)) << host.Output();
  ASSERT_TRUE(tester.Report("Activate", "Start"));
  Json::Value answer;
  ASSERT_TRUE(tester.Query(ParseJson(R"({"CurrentApp":""})"), &answer));
  ASSERT_EQ(Field(answer, {"CurrentApp"}).asString(), "Tester");

  const std::string file = HostLog(stage);
  const std::string change = "stack( Tester )";
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return ReadWhole(file).find(change) != std::string::npos; },
                                     kWait))
      << file << ":\n" << ReadWhole(file);
  host.Kill();
  int code = 0;
  ASSERT_TRUE(host.Wait(kWait, &code));
  EXPECT_NE(ReadWhole(file).find(change), std::string::npos);

  // A run cut off in the middle of a line.
  const std::string cut = "a line cut short";
  {
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary | std::ios::app);
    out << cut;
  }
  ChildProcess next;
  ASSERT_TRUE(next.Start(StagedHost(stage), {"--address", router.Address()},
                         {{"DORRIT_LOG_LEVEL", "info"}}));
  ASSERT_TRUE(next.WaitForOutput("dorrit-host: started")) << next.Output();
  ASSERT_TRUE(next.WriteLine("quit"));
  ASSERT_TRUE(next.Wait(kWait, &code)) << next.Output();
  EXPECT_EQ(code, 0) << next.Output();
  const std::string text = ReadWhole(file);
  const size_t at = text.find(cut);
  ASSERT_NE(at, std::string::npos);
  const std::string after = text.substr(at + cut.size(), 3);
  EXPECT_TRUE(after.size() == 3 && after[0] == '\n' && std::isdigit(static_cast<unsigned char>(after[1])))
      << "after the cut line: [" << after << "]";
  EXPECT_EQ(Occurrences(text, "StartPlugin():name=Business_Platform"), 2);
}

// After a clean stop every line of the run is in the file: every traced
// scope that began has its end line, up to the last ones of the stop, and
// the file ends with a whole line.
TEST(HostLog, CleanStopLosesNoLine) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  BusClient monitor;
  ASSERT_TRUE(monitor.Connect(router.Port(), "Monitor_log"));
  BusClient tester;
  ASSERT_TRUE(tester.Connect(router.Port(), "Business_Tester"));
  ChildProcess host;
  ASSERT_TRUE(host.Start(StagedHost(stage), {"--address", router.Address(), "--log-level", "trace"}));
  ASSERT_TRUE(Registered(monitor)) << host.Output();
  Json::Value answer;
  ASSERT_TRUE(tester.Query(ParseJson(R"({"Language":""})"), &answer));
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0);

  const std::string text = ReadWhole(HostLog(stage));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_GT(Begins(text), 10);
  EXPECT_EQ(Begins(text), Occurrences(text, "| End"));
  EXPECT_NE(text.find("TavrinBoard::Plugin::~Plugin"), std::string::npos);
  EXPECT_NE(text.find("OnQuery()---> param = {\"Language\":\"\"}"), std::string::npos);
}

// With its console on a pipe nobody reads, the host answers and stops as
// ever, and its file keeps every line.
TEST(HostLog, AnUnreadConsoleHoldsUpNothing) {
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  RunWithAnUnreadConsole(HostLauncher{StagedHost(stage), {}, {}}, stage, router);
}

}  // namespace
}  // namespace e2e
