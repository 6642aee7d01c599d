// record, scenario, status and apps against the real dorrit-router and the
// real plugin in dorrit-host, every program a process of its own.
#include "AppsCommand.h"
#include "BusWire.h"
#include "Recording.h"
#include "bus/BusStage.h"

#include "support/ChildProcess.h"
#include "support/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace dorrit_bus {
namespace {

using dorrit_test::BesideTestExecutable;
using dorrit_test::ChildProcess;
namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;  // standard output (and error, when merged), lines joined with "\n"
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json::Value JsonOf(const std::string& text) { return dorrit_test::ParseJson(text); }

// The router for the suite; the platform in a host that a test can replace
// by a fresh one. The host runs from a stage of its own (bin/ beside a copy
// of the sample conf/), as on the device.
class BusView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stage_ = new dorrit_test::TempDir;
    router_ = new ChildProcess;
    stagedHost_ = dorrit_test::StageHost(*stage_);
    ASSERT_FALSE(stagedHost_.empty()) << "no stage from " << dorrit_test::SourceDir() << "/conf";
    ASSERT_TRUE(router_->Start(BesideTestExecutable("dorrit-router"),
                               {"--listen", "tcp://127.0.0.1:0"}));
    std::string line;
    ASSERT_TRUE(router_->WaitLine("listening on tcp://", &line));
    address_ = line.substr(line.find("tcp://"));
  }

  static void TearDownTestSuite() {
    host_.reset();
    delete router_;
    delete stage_;
    router_ = nullptr;
    stage_ = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(router_ && router_->Running()) << "no router"; }

  // Stops the platform if it runs and starts a new one: a platform that has
  // seen nothing yet.
  static void FreshPlatform() {
    // A clean stop: a killed platform would leave its state journal, and the
    // next one would take that state back.
    if (host_ && host_->WriteLine("quit")) {
      int code = -1;
      host_->Wait(&code, std::chrono::seconds(20));
    }
    host_.reset();  // terminates it if it still runs
    const int before = router_->Count("registered as [Business_Platform]");
    host_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(host_->Start(stagedHost_, {"--address", address_}));
    ASSERT_TRUE(router_->WaitCount("registered as [Business_Platform]", before + 1))
        << "the platform did not join the bus";
  }

  // Runs dorrit-bus to its end.
  static Outcome Run(std::vector<std::string> args, bool mergeErrors = false,
                     bool withRouter = true) {
    if (withRouter) args.insert(args.begin(), {"--router", address_});
    ChildProcess bus(mergeErrors ? ChildProcess::Stderr::kMerge : ChildProcess::Stderr::kInherit);
    Outcome o;
    if (!bus.Start(BesideTestExecutable("dorrit-bus"), args)) return o;
    EXPECT_TRUE(bus.Wait(&o.code, std::chrono::seconds(90))) << "dorrit-bus did not end";
    for (const auto& l : bus.Lines()) o.out += (o.out.empty() ? "" : "\n") + l;
    return o;
  }

  // Asks for the status until its JSON says `value` for `key`: reports
  // from other connections are handled asynchronously.
  static Json::Value StatusOnce(const std::string& key, const std::string& value) {
    Json::Value last;
    dorrit_test::WaitUntil([&] {
      const Outcome o = Run({"status", "--json"});
      if (o.code != 0) return false;
      last = JsonOf(o.out);
      return Text(last, key.c_str()) == value;
    });
    EXPECT_EQ(Text(last, key.c_str()), value) << IndentedJson(last);
    return last;
  }

  static std::string Write(const std::string& name, const Json::Value& doc) {
    EXPECT_TRUE(stage_->Write(name, IndentedJson(doc)));
    return stage_->File(name);
  }

  static dorrit_test::TempDir* stage_;
  static ChildProcess* router_;
  static std::unique_ptr<ChildProcess> host_;
  static std::string stagedHost_;
  static std::string address_;
};

dorrit_test::TempDir* BusView::stage_ = nullptr;
ChildProcess* BusView::router_ = nullptr;
std::unique_ptr<ChildProcess> BusView::host_;
std::string BusView::stagedHost_;
std::string BusView::address_;

// The demo up to its script edit (a file change is not on the bus).
Json::Value DemoOnTheBus() {
  Json::Value demo = JsonOf(ReadFile(dorrit_test::SourceDir() + "/tools/bus/scenarios/demo.json"));
  Json::Value steps(Json::arrayValue);
  for (const auto& s : demo["steps"]) {
    if (s.isMember("write")) break;
    steps.append(s);
  }
  demo["steps"] = steps;
  return demo;
}

TEST_F(BusView, ARecordedRunReplaysAndADifferentDecisionFailsAtItsStep) {
  FreshPlatform();
  const std::string recording = stage_->File("demo.jsonl");
  const int monitors = router_->Count("registered as [Monitor-");
  ChildProcess recorder;
  ASSERT_TRUE(recorder.Start(BesideTestExecutable("dorrit-bus"),
                             {"--router", address_, "record", recording}));
  ASSERT_TRUE(recorder.WaitLine("recording tcp://"));
  ASSERT_TRUE(router_->WaitCount("registered as [Monitor-", monitors + 1));

  const Outcome played = Run({"play", Write("demo-bus.json", DemoOnTheBus())});
  ASSERT_EQ(played.code, 0) << played.out;
  // The router copies in order: once this query is in the file, all of the
  // run before it is.
  ASSERT_EQ(Run({"query", "RecordingEnds"}).code, 1) << "a key the platform does not answer";
  ASSERT_TRUE(dorrit_test::WaitUntil(
      [&] { return ReadFile(recording).find("RecordingEnds") != std::string::npos; }));
  recorder.Terminate();
  int code = -1;
  ASSERT_TRUE(recorder.Wait(&code));
#if !defined(_WIN32)
  EXPECT_EQ(code, 0) << "SIGTERM ends the recording cleanly";
  std::string summary;
  EXPECT_TRUE(recorder.WaitLine("recorded ", &summary));
  // The count said is that of the lines in the file.
  size_t lines = 0;
  for (char ch : ReadFile(recording)) lines += ch == '\n' ? 1 : 0;
  EXPECT_NE(summary.find("recorded " + std::to_string(lines) + " packages to "), std::string::npos)
      << summary << " / " << lines << " lines";
#endif

  // One JSON line per package, in the order received.
  Recording r;
  std::string error;
  ASSERT_TRUE(ReadRecording(recording, &r, &error)) << error;
  EXPECT_LE(r.skipped, 1u) << "at most a last line cut by the termination";
  ASSERT_GT(r.packages.size(), 60u);
  for (size_t i = 1; i < r.packages.size(); ++i)
    ASSERT_LE(r.packages[i - 1].us, r.packages[i].us) << "line " << i + 1;
  const int64_t now = NowMicros();
  EXPECT_LT(now - r.packages.front().us, int64_t(600) * 1000000) << "microseconds since the epoch";

  // The play's links leaving are in it too, as the router told the recorder;
  // chart, scenario and play below read them without harm.
  size_t gone = 0;
  for (const auto& rec : r.packages)
    gone += Text(rec.package, "Sender") == "Platform" &&
            Text(Member(rec.package, "Parameter"), "Action") == "NameOwnerChanged";
  EXPECT_GT(gone, 0u) << "no name left during the recording";

  // Its chart holds every package.
  const std::string chart = stage_->File("demo.html");
  const Outcome charted = Run({"chart", recording, "-o", chart});
  ASSERT_EQ(charted.code, 0) << charted.out;
  EXPECT_NE(ReadFile(chart).find("<body data-packages=\"" + std::to_string(r.packages.size()) + "\""),
            std::string::npos);

  const std::string scenario = stage_->File("made.json");
  const Outcome made = Run({"scenario", recording, "-o", scenario});
  ASSERT_EQ(made.code, 0) << made.out;
  EXPECT_NE(made.out.find("expectations in " + scenario), std::string::npos) << made.out;

  // The same build from the same start: every decision again.
  FreshPlatform();
  const Outcome again = Run({"play", scenario});
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_NE(again.out.find("all steps passed"), std::string::npos);
  EXPECT_NE(again.out.find("ok   event Activate to ChromeApp"), std::string::npos) << again.out;
  // The absent expectations after a step are one line, not one each.
  EXPECT_NE(again.out.find("events and calls expected absent came"), std::string::npos)
      << again.out;
  {
    std::istringstream lines(again.out);
    std::string line;
    bool lastWasAbsent = false;
    while (std::getline(lines, line)) {
      const bool absent = line.rfind("    ok   no ", 0) == 0 || line.find("expected absent") != std::string::npos;
      EXPECT_FALSE(absent && lastWasAbsent) << "two lines of absent expectations in a row: "
                                            << line << "\n" << again.out;
      lastWasAbsent = absent;
    }
  }

  // One report changed: the browser stops with no business left, so the
  // meeting in use comes forward instead of the browser.
  Json::Value doc = JsonOf(ReadFile(scenario));
  Json::ArrayIndex changed = 0, next = 0;
  for (Json::ArrayIndex i = 0; i < doc["steps"].size(); ++i) {
    const Json::Value& s = doc["steps"][i];
    if (!changed && Text(s, "state") == "ChromeApp" && Text(s, "phase") == "stop" &&
        s["count"].asInt() == 1) {
      changed = i + 1;
      doc["steps"][i]["count"] = 0;
    } else if (changed && !next && !s.isMember("expect") && !s.isMember("say")) {
      next = i + 1;
    }
  }
  ASSERT_GT(changed, 0u) << "no stop of the browser with business left";
  ASSERT_GT(next, changed);
  FreshPlatform();
  const Outcome differs = Run({"play", Write("changed.json", doc)}, true);
  EXPECT_EQ(differs.code, 1) << differs.out;
  EXPECT_NE(differs.out.find("FAIL expected no event Activate to MeetingApp"), std::string::npos)
      << differs.out;
  EXPECT_NE(differs.out.find("but saw: platform -> MeetingApp: Activate"), std::string::npos);
  const size_t at = differs.out.find("dorrit-bus: step ");
  ASSERT_NE(at, std::string::npos) << differs.out;
  const unsigned failed = static_cast<unsigned>(std::stoul(differs.out.substr(at + 17)));
  EXPECT_GT(failed, changed) << "fails among the expectations of the changed step";
  EXPECT_LT(failed, next);
  EXPECT_EQ(differs.out.find("all steps passed"), std::string::npos);
}

TEST_F(BusView, RecordEndsAfterItsDuration) {
  if (!host_) FreshPlatform();
  const std::string recording = stage_->File("short.jsonl");
  const Outcome o = Run({"record", recording, "--duration", "1"});
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find("recorded "), std::string::npos) << o.out;
  // The file is made at the first package, not before.
  EXPECT_EQ(fs::exists(fs::u8path(recording)), o.out.find("recorded nothing") == std::string::npos)
      << o.out;
  EXPECT_EQ(Run({"--router", "tcp://127.0.0.1:1", "record", recording}, false, false).code, 2);
}

TEST_F(BusView, StatusShowsWhatThePlatformKeeps) {
  FreshPlatform();
  ASSERT_EQ(Run({"state", "MeetingApp", "start", "MeetingStatus=InUse", "MeetingType=Video"}).code, 0);
  ASSERT_EQ(Run({"event", "AppInitialize", "--wait", "--param",
                 R"({"SmartVersion":"9.8.7","ScreenInfo":{)"
                 R"("PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"D1"},)"
                 R"("SecondaryScreen":{"Left":1920,"Top":0,"Right":3200,"Bottom":720,"DisplayDevName":"D2"}}})"})
                .code,
            0);
  const Json::Value s = StatusOnce("CurrentApp", "MeetingApp");
  EXPECT_EQ(Text(s, "MeetingStatus"), "InUse");
  EXPECT_EQ(Text(s, "MeetingType"), "Video");
  EXPECT_EQ(Text(s, "SmartVersion"), "9.8.7");
  EXPECT_EQ(Text(s, "Language"), "zh_CN");  // from the staged conf/
  EXPECT_EQ(s["PrimaryScreen"]["Right"].asInt(), 1920);
  EXPECT_EQ(s["SecondaryScreen"]["Left"].asInt(), 1920);
  const std::string mode = Text(s, "DisplayMode");
  EXPECT_TRUE(mode == "SingleScreen" || mode == "DoubleScreen") << mode;
  for (const char* key : {"ProjectorStatus", "ProjectorPushStatus", "ProjectorBroadStatus",
                          "EBoardStatus", "ChromeAppStatus", "ChromeAppType", "HomepageStatus",
                          "shareType", "QuentaPassStatus"})
    EXPECT_EQ(Text(s, key), "Unknown") << key << " was never reported";

  const Outcome text = Run({"status"});
  ASSERT_EQ(text.code, 0);
  for (const char* part : {"platform      Business_Platform", "current app   MeetingApp",
                           "display mode  " , "secondary 1920,0 - 3200,720 (1280x720)",
                           "version       9.8.7", "language      zh_CN",
                           "  MeetingStatus         InUse", "  ProjectorStatus       Unknown"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;

  EXPECT_EQ(Run({"--router", "tcp://127.0.0.1:1", "status"}, false, false).code, 2);
  EXPECT_EQ(Run({"--timeout", "1", "status", "--to", "NobodyApp"}).code, 3);  // not on the bus
}

TEST_F(BusView, AppsIsThePluginsCatalogueAndThePlatformKnowsItsNames) {
  if (!host_) FreshPlatform();
  const Outcome all = Run({"apps", "--json"});
  ASSERT_EQ(all.code, 0);
  EXPECT_EQ(JsonOf(all.out), CatalogJson(AppCatalog::Instance()));
  const Outcome table = Run({"apps"});
  ASSERT_EQ(table.code, 0);
  EXPECT_NE(table.out.find("11  HealthChkApp      Business_HealthChkApp"), std::string::npos)
      << table.out;
  EXPECT_EQ(Run({"apps", "NoSuchApp"}).code, 2);

  // The platform's entry shows its own table: every key it lists is one the
  // running platform answers (no warning), and the catalogue's events it
  // does not handle say so.
  const Outcome platform = Run({"apps", "Platform", "--json"});
  ASSERT_EQ(platform.code, 0);
  const Json::Value entry = JsonOf(platform.out);
  ASSERT_TRUE(entry["handles"].isMember("StateChanged")) << platform.out;
  EXPECT_FALSE(entry["handles"].isMember("ForceQuit")) << platform.out;
  std::vector<std::string> ask{"query", "--compact"};
  for (const auto& key : entry["answers"].getMemberNames()) ask.push_back(key);
  ASSERT_GT(ask.size(), 20u);
  const Outcome answered = Run(ask, true, true);
  EXPECT_EQ(answered.code, 0) << answered.out;
  EXPECT_EQ(answered.out.find("warning"), std::string::npos) << answered.out;
  const Outcome text = Run({"apps", "Platform"});
  for (const char* part : {"events it handles (12)", "query keys it answers (24)",
                           "ForceQuit        not handled"})
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  EXPECT_EQ(text.out.find("executable dorrit-host.exe"), std::string::npos) << text.out;

  // Every application reporting under the bus name the catalogue gives it
  // is the one the platform puts in front.
  for (const char* app : {"EBoardApp", "Business_UpgradeApp"}) {
    const Outcome one = Run({"apps", app, "--json"});
    ASSERT_EQ(one.code, 0) << app;
    const Json::Value entry = JsonOf(one.out);
    ASSERT_EQ(Run({"state", Text(entry, "businessName"), "start"}).code, 0);
    StatusOnce("CurrentApp", Text(entry, "name"));
  }
}

}  // namespace
}  // namespace dorrit_bus
