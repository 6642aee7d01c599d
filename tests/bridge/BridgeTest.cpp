// dorrit-bridge against a real Mosquitto, the real router and the real
// platform in dorrit-host: what a back office sees of the demo's scenario,
// a broker that goes away and comes back, commands under the ACL and the
// allow-list, TLS with the right and a wrong CA, a router that goes away.
#include "BridgeTopics.h"
#include "MqttBroker.h"
#include "tools/buscore/Recording.h"

#include "wire/Json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bridge_test {
namespace {

using dorrit_bridge::MqttEvent;
using e2e::BinDir;
using e2e::ExeName;
using e2e::Join;

const std::string kDevice = "room1";
std::string T(const std::string& leaf) { return "dorrit/" + kDevice + "/" + leaf; }
std::string Bus() { return Join(BinDir(), ExeName("dorrit-bus")); }

Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::string ignored;
  TavrinBoard::wire::ParseJson(text, &v, &ignored);
  return v;
}

Json::Value WithoutTime(Json::Value v) {
  if (v.isObject()) v.removeMember("time");
  return v;
}

// The platform in a host on a staged tree, on a router of its own.
struct Device {
  e2e::Router router;
  e2e::Stage stage{BinDir(), false};
  e2e::ChildProcess host;
  bool Start() {
    return router.Start() && stage.ok() &&
           host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                      {{"DORRIT_LOG_CONSOLE", "error"}}) &&
           host.WaitForOutput("dorrit-host: started") &&
           router.Process().WaitForOutput("registered as [Business_Platform]");
  }
  // dorrit-bus status --json, parsed (null when it failed).
  Json::Value Status() {
    std::string out;
    if (RunTool(Bus(), {"--router", router.Address(), "status", "--json"}, &out) != 0)
      return Json::Value();
    return Parse(out);
  }
  int Run(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> all = {"--router", router.Address()};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(Bus(), all, out, 60s, {{"DORRIT_DEMO_CONF", stage.Conf()}});
  }
};

// The win32 build folder: DORRIT_WIN32_BUILD in the environment, else the
// folder the build was configured with.
std::string Win32BuildDir() {
  if (const char* dir = std::getenv("DORRIT_WIN32_BUILD"); dir && *dir) return dir;
  return DORRIT_WIN32_BUILD_DIR;
}

// dorrit-bridge as the device runs it, with the test's settings file (none);
// with `windowsExe`, that Windows build of it under Wine (paths on Wine's Z:).
struct BridgeProcess {
  e2e::ChildProcess process;
  std::string windowsExe;
  std::string Path(const std::string& p) const { return windowsExe.empty() ? p : "Z:" + p; }
  bool Start(const MqttBroker& broker, const std::string& routerAddress,
             std::vector<std::string> extra, const std::string& brokerAddress = "",
             const std::string& device = kDevice) {
    std::vector<std::string> args = {
        "--config", Path(broker.Dir().File("no-such.ini")), "--broker",
        brokerAddress.empty() ? "mqtt://127.0.0.1:" + std::to_string(broker.Port()) : brokerAddress,
        "--device", device, "--router", routerAddress, "--credentials",
        Path(broker.BridgeCredentials()), "--state-interval", "0.1", "--reconnect-max", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (windowsExe.empty()) return process.Start(Join(BinDir(), ExeName("dorrit-bridge")), args);
    args.insert(args.begin(), windowsExe);
    return process.Start(dorrit_test::SourceDir() + "/cmake/wine-run", args,
                         {{"WINEPREFIX", Join(Win32BuildDir(), "wineprefix")}});
  }
  bool Ready() {
    return process.WaitForOutput("connected to the broker") && process.WaitForOutput("on the bus");
  }
};

// The platform's decisions in a recording: "Receiver Action", in order.
std::vector<std::string> DecisionsIn(const std::string& recordingFile) {
  dorrit_bus::Recording r;
  std::string error;
  dorrit_bus::ReadRecording(recordingFile, &r, &error);
  std::vector<std::string> out;
  for (const auto& p : r.packages) {
    dorrit_bridge::Decision d;
    if (dorrit_bridge::DecisionOf(p.package, "Business_Platform", 0, 0, &d))
      out.push_back(d.payload["to"].asString() + " " + d.action);
  }
  return out;
}

// Over what a client received (inside a wait, where the client is locked).
std::vector<MqttEvent> OnTopic(const std::vector<MqttEvent>& seen, const std::string& topic) {
  std::vector<MqttEvent> out;
  for (const MqttEvent& e : seen)
    if (e.topic == topic) out.push_back(e);
  return out;
}
std::string LastOn(const std::vector<MqttEvent>& seen, const std::string& topic) {
  const auto on = OnTopic(seen, topic);
  return on.empty() ? std::string() : on.back().payload;
}
std::vector<std::string> EventsIn(const std::vector<MqttEvent>& seen,
                                  std::vector<uint64_t>* seqs = nullptr) {
  std::vector<std::string> out;
  for (const MqttEvent& e : seen) {
    if (e.topic.rfind(T("events/"), 0) != 0) continue;
    const Json::Value p = Parse(e.payload);
    out.push_back(p["to"].asString() + " " + e.topic.substr(T("events/").size()));
    if (seqs) seqs->push_back(p["seq"].asUInt64());
  }
  return out;
}
std::vector<std::string> EventsSeen(Office& office, std::vector<uint64_t>* seqs = nullptr) {
  return EventsIn(office.Seen(), seqs);
}

// Waits until the last state and front on the broker are what the platform answers now.
::testing::AssertionResult StateMatches(Office& office, Device& device) {
  const Json::Value status = device.Status();
  if (!status.isObject()) return ::testing::AssertionFailure() << "dorrit-bus status failed";
  std::string front = status.get("CurrentApp", "").asString();
  if (front.empty()) front = "none";
  const bool ok = office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    std::string state, lastFront;
    bool frontSeen = false;
    for (const MqttEvent& e : seen) {
      if (e.topic == T("state")) state = e.payload;
      if (e.topic == T("front")) lastFront = e.payload, frontSeen = true;
    }
    return WithoutTime(Parse(state)) == status && frontSeen && lastFront == front;
  });
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "status " << e2e::CompactJson(status) << " but state "
                                       << office.Last(T("state")) << ", front \""
                                       << office.Last(T("front")) << "\"";
}

// The demo scenario cut at its "say" steps, each part a scenario of its own.
std::vector<std::string> DemoParts(const dorrit_test::TempDir& dir) {
  std::ifstream in(dorrit_test::SourceDir() + "/tools/bus/scenarios/demo.json");
  std::stringstream text;
  text << in.rdbuf();
  const Json::Value demo = Parse(text.str());
  std::vector<std::string> files;
  Json::Value part;
  auto flush = [&] {
    if (part.isNull()) return;
    Json::Value doc = demo;
    doc["steps"] = part;
    const std::string name = "part" + std::to_string(files.size()) + ".json";
    dir.Write(name, e2e::CompactJson(doc));
    files.push_back(dir.File(name));
    part = Json::Value();
  };
  for (const auto& step : demo["steps"]) {
    if (step.isMember("say")) flush();
    part.append(step);
  }
  flush();
  return files;
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(broker.Start()) << broker.Error();
    ASSERT_TRUE(device.Start()) << device.host.Output() << device.router.Process().Output();
  }
  MqttBroker broker;
  Device device;
  dorrit_test::TempDir work;
};

TEST_F(BridgeTest, DemoScenarioStateFrontAndEveryDecisionInOrder) {
  Office office(broker, "office-demo", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(), {}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();
  ASSERT_TRUE(StateMatches(office, device));

  e2e::ChildProcess recorder;
  const std::string recording = work.File("bus.jsonl");
  ASSERT_TRUE(recorder.Start(Bus(), {"--router", device.router.Address(), "record", recording}));
  ASSERT_TRUE(recorder.WaitForOutput("recording "));

  const auto parts = DemoParts(work);
  ASSERT_GT(parts.size(), 5u);
  for (const std::string& part : parts) {
    std::string out;
    ASSERT_EQ(device.Run({"play", part}, &out), 0) << out;
    EXPECT_TRUE(StateMatches(office, device)) << "after " << part << ":\n" << out;
  }
  recorder.Terminate();
  ASSERT_TRUE(recorder.Wait(20s));

  const std::vector<std::string> decisions = DecisionsIn(recording);
  ASSERT_GT(decisions.size(), 10u);
  std::vector<uint64_t> seqs;
  ASSERT_TRUE(office.WaitFor(
      [&](const std::vector<MqttEvent>& seen) {
        size_t n = 0;
        for (const auto& e : seen) n += e.topic.rfind(T("events/"), 0) == 0;
        return n >= decisions.size();
      }))
      << EventsSeen(office).size() << " events for " << decisions.size() << " decisions";
  EXPECT_EQ(EventsSeen(office, &seqs), decisions);
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
  for (const MqttEvent& e : office.On(T("events/AppChanged"))) {
    const Json::Value p = Parse(e.payload);
    EXPECT_EQ(p["kind"].asString(), "event");
    EXPECT_TRUE(p["parameter"].isMember("CurrentApp")) << e.payload;
    EXPECT_EQ(p["time"].asString().size(), 24u) << e.payload;
  }

  // A newcomer gets the retained picture of the device.
  const Json::Value status = device.Status();
  Office newcomer(broker, "office-late", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
  ASSERT_TRUE(newcomer.WaitFor([&](const std::vector<MqttEvent>& seen) {
    int retained = 0;
    for (const auto& e : seen) retained += e.retained;
    return retained >= 3;
  })) << [&] {
    std::string seen;
    for (const auto& e : newcomer.Seen()) seen += e.topic + (e.retained ? " (retained)\n" : "\n");
    return seen;
  }();
  EXPECT_EQ(newcomer.Last(T("online")), "true");
  EXPECT_EQ(WithoutTime(Parse(newcomer.Last(T("state")))), status);
  EXPECT_EQ(newcomer.Last(T("front")), status.get("CurrentApp", "none").asString());
  for (const MqttEvent& e : newcomer.Seen()) EXPECT_EQ(e.topic.find("/events/"), std::string::npos);

  // A clean stop says offline itself.
  bridge.process.Terminate();
  ASSERT_TRUE(bridge.process.Wait(20s));
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return LastOn(seen, T("online")) == "false";
  }));
}

TEST_F(BridgeTest, BrokerAwayAndBackGetsTheStateAndTheEventsOrCountsTheDropped) {
  Office office(broker, "office-persistent", "office", MqttBroker::kOfficePassword, {"dorrit/#"},
                /*persistent=*/true);
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(), {"--queue-bound", "3"}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();
  ASSERT_TRUE(StateMatches(office, device));
  e2e::ChildProcess recorder;
  const std::string recording = work.File("bus.jsonl");
  ASSERT_TRUE(recorder.Start(Bus(), {"--router", device.router.Address(), "record", recording}));
  ASSERT_TRUE(recorder.WaitForOutput("recording "));

  const char* const apps[] = {"HomepageApp", "ChromeApp", "EBoardApp", "ChromeApp", "HomepageApp"};
  // Stops the broker, has the platform make `decisions` decisions (each start
  // is one AppChanged), and starts the broker again once the test's own
  // monitor has seen all `total` of them so far.
  auto outage = [&](int decisions, int round, size_t total) {
    ASSERT_TRUE(broker.Stop());
    ASSERT_TRUE(bridge.process.WaitCount("broker lost", round));
    for (int i = 0; i < decisions; ++i) ASSERT_EQ(device.Run({"state", apps[i], "start"}), 0);
    ASSERT_TRUE(dorrit_test::WaitUntil([&] { return DecisionsIn(recording).size() >= total; }));
    ASSERT_TRUE(broker.Start()) << broker.Error();
    ASSERT_TRUE(bridge.process.WaitCount("connected to the broker", round + 1))
        << bridge.process.Output();
  };

  // Two decisions while away: both arrive after the return, in order.
  size_t before = EventsSeen(office).size();
  outage(2, 1, 2);
  ASSERT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return EventsIn(seen).size() >= before + 2;
  })) << bridge.process.Output();
  std::vector<uint64_t> seqs;
  auto events = EventsSeen(office, &seqs);
  EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
            (std::vector<std::string>{"Business_ProjectorApp AppChanged",
                                      "Business_ProjectorApp AppChanged"}));
  EXPECT_EQ(seqs[seqs.size() - 1], seqs[seqs.size() - 2] + 1);
  EXPECT_TRUE(office.On(T("dropped")).empty());
  EXPECT_TRUE(StateMatches(office, device));
  EXPECT_TRUE(bridge.process.WaitLine("sent 2 events that waited"));

  // Five while away with room for three: the two oldest go, counted.
  const uint64_t last = seqs.back();
  before = EventsSeen(office).size();
  outage(5, 2, 7);
  ASSERT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return !OnTopic(seen, T("dropped")).empty() && EventsIn(seen).size() >= before + 3;
  })) << bridge.process.Output();
  EXPECT_EQ(Parse(office.Last(T("dropped")))["dropped"].asUInt64(), 2u);
  seqs.clear();
  EventsSeen(office, &seqs);
  EXPECT_EQ(std::vector<uint64_t>(seqs.end() - 3, seqs.end()),
            (std::vector<uint64_t>{last + 3, last + 4, last + 5}));
  EXPECT_TRUE(bridge.process.WaitLine("dropped 2 events while the broker was away"));
  EXPECT_TRUE(StateMatches(office, device));
  EXPECT_EQ(bridge.process.Output().find(MqttBroker::kBridgePassword), std::string::npos);
}

TEST_F(BridgeTest, CommandsRunOnlyWhenAllowedAndOnlyFromClientsTheAclLets) {
  Office office(broker, "office-cmd", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  Office guest(broker, "guest-cmd", "guest", MqttBroker::kGuestPassword, {"reply/#"});
  ASSERT_TRUE(office.Connected());
  ASSERT_TRUE(guest.Connected());
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(),
                           {"--allow-event", "Reset", "--allow-query", "CurrentApp"}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();
  ASSERT_EQ(device.Run({"state", "ChromeApp", "start"}), 0);

  auto reply = [&](const std::string& correlation) {
    Json::Value answer;
    office.WaitFor([&](const std::vector<MqttEvent>& seen) {
      for (const auto& e : seen)
        if (e.topic == "reply/office" && e.correlation == correlation) answer = Parse(e.payload);
      return !answer.isNull();
    });
    return answer;
  };
  struct Case {
    const char* topic;
    const char* body;
    bool ok;
    const char* errorPart;  // for a refusal
  } cases[] = {
      {"cmd/event", R"({"action":"Reset"})", true, ""},
      {"cmd/query", R"({"keys":["CurrentApp"]})", true, ""},
      {"cmd/event", R"({"action":"QuitApplication"})", false, "not allowed"},
      {"cmd/query", R"({"keys":["CurrentApp","Language"]})", false, "Language"},
      {"cmd/event", R"({"action":"Reset","parameter":[1]})", false, "not an object"},
      {"cmd/event", R"(not json)", false, "not a JSON object"},
      {"cmd/reboot", R"({"action":"Reset"})", false, "no command"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string correlation = "c-" + std::to_string(++n);
    ASSERT_EQ(office.Publish(T(c.topic), c.body, "reply/office", correlation), 0) << c.body;
    const Json::Value answer = reply(correlation);
    ASSERT_TRUE(answer.isObject()) << c.body << "\n" << bridge.process.Output();
    EXPECT_EQ(answer["ok"].asBool(), c.ok) << c.body << " " << e2e::CompactJson(answer);
    if (!c.ok) {
      EXPECT_NE(answer["error"].asString().find(c.errorPart), std::string::npos)
          << e2e::CompactJson(answer);
      EXPECT_TRUE(bridge.process.WaitLine("refused " + T(c.topic)));
    }
  }
  // The Reset ran: the platform activated the home page, and answered the query after it.
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    for (const auto& e : OnTopic(seen, T("events/Activate")))
      if (Parse(e.payload)["to"].asString() == "Business_HomepageApp") return true;
    return false;
  }));
  // The query's answer is the platform's: no CurrentApp while the stack is empty.
  const Json::Value asked = reply("c-2");
  EXPECT_TRUE(asked["ok"].asBool());
  const Json::Value status = device.Status();
  EXPECT_EQ(asked["parameter"].isObject() ? asked["parameter"].get("CurrentApp", "").asString() : "",
            status.get("CurrentApp", "").asString());
  EXPECT_EQ(bridge.process.Count("running cmd/event Reset"), 1);

  // A client the ACL does not let write cmd/ is refused by the broker; the
  // bridge never sees it (the refusal after it is answered, the Reset never ran again).
  EXPECT_EQ(guest.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/guest", "g-1"), 135);
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"QuitApplication"})", "reply/office",
                           "after-guest"),
            0);
  EXPECT_FALSE(reply("after-guest")["ok"].asBool());
  EXPECT_EQ(bridge.process.Count("running cmd/event Reset"), 1);
  for (const MqttEvent& e : guest.Seen()) EXPECT_NE(e.topic, "reply/guest") << e.payload;
  EXPECT_EQ(bridge.process.Output().find(MqttBroker::kBridgePassword), std::string::npos);
}

TEST_F(BridgeTest, TlsVerifiesTheBrokerCertificate) {
  const std::string tls = "mqtts://localhost:" + std::to_string(broker.TlsPort());
  BridgeProcess good;
  ASSERT_TRUE(good.Start(broker, device.router.Address(), {"--ca-file", broker.CaFile()}, tls));
  ASSERT_TRUE(good.Ready()) << good.process.Output();

  BridgeProcess wrong;
  ASSERT_TRUE(wrong.Start(broker, device.router.Address(),
                          {"--ca-file", broker.OtherCaFile()}, tls, "room2"));
  ASSERT_TRUE(wrong.process.WaitForOutput("cannot connect")) << wrong.process.Output();
  EXPECT_TRUE(wrong.process.WaitCount("cannot connect", 2)) << wrong.process.Output();
  EXPECT_EQ(wrong.process.Count("connected to the broker"), 0) << wrong.process.Output();
}

// The Windows bridge under Wine against the native broker, router and
// platform: online, state and front, decisions, a command, TLS both ways.
TEST_F(BridgeTest, WindowsBridgeUnderWineOnTheNativeBroker) {
  const std::string exe = Join(Join(Win32BuildDir(), "bin"), "dorrit-bridge.exe");
  if (!std::filesystem::exists(exe))
    GTEST_SKIP() << "no " << exe << ": build win32, or point DORRIT_WIN32_BUILD at a build";
  Office office(broker, "office-wine", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  bridge.windowsExe = exe;
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(), {"--allow-event", "Reset"}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();
  ASSERT_TRUE(StateMatches(office, device));
  const auto parts = DemoParts(work);
  for (size_t i = 0; i < 4 && i < parts.size(); ++i) {
    std::string out;
    ASSERT_EQ(device.Run({"play", parts[i]}, &out), 0) << out;
    EXPECT_TRUE(StateMatches(office, device)) << parts[i];
  }
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return EventsIn(seen).size() >= 4;
  })) << bridge.process.Output();
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/office", "w-1"), 0);
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    for (const auto& e : seen)
      if (e.topic == "reply/office" && e.correlation == "w-1") return Parse(e.payload)["ok"].asBool();
    return false;
  })) << bridge.process.Output() << [&] {
    std::string replies;
    for (const auto& e : office.On("reply/office"))
      replies += "[" + e.correlation + "] " + e.payload + "\n";
    return replies;
  }();
  EXPECT_EQ(bridge.process.Output().find(MqttBroker::kBridgePassword), std::string::npos);

  const std::string tls = "mqtts://localhost:" + std::to_string(broker.TlsPort());
  BridgeProcess good, wrong;
  good.windowsExe = wrong.windowsExe = exe;
  ASSERT_TRUE(good.Start(broker, device.router.Address(), {"--ca-file", good.Path(broker.CaFile())},
                         tls, "room2"));
  ASSERT_TRUE(good.Ready()) << good.process.Output();
  good.process.Terminate();
  ASSERT_TRUE(good.process.Wait(20s));
  ASSERT_TRUE(wrong.Start(broker, device.router.Address(),
                          {"--ca-file", wrong.Path(broker.OtherCaFile())}, tls, "room2"));
  ASSERT_TRUE(wrong.process.WaitCount("cannot connect", 2)) << wrong.process.Output();
  EXPECT_EQ(wrong.process.Count("connected to the broker"), 0) << wrong.process.Output();
}

TEST(BridgeRouter, RouterLostAndBackTheBridgeCarriesOn) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  const int port = FreePort();
  const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
  auto router = std::make_unique<e2e::ChildProcess>();
  ASSERT_TRUE(router->Start(Join(BinDir(), ExeName("dorrit-router")), {"--listen", address}));
  ASSERT_TRUE(router->WaitForOutput("listening on"));
  e2e::Stage stage(BinDir(), false);
  e2e::ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", address},
                         {{"DORRIT_LOG_CONSOLE", "error"}}));
  Office office(broker, "office-router", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.Start(broker, address, {}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();

  router->Kill();
  ASSERT_TRUE(bridge.process.WaitForOutput("router lost")) << bridge.process.Output();
  router = std::make_unique<e2e::ChildProcess>();
  ASSERT_TRUE(router->Start(Join(BinDir(), ExeName("dorrit-router")), {"--listen", address}));
  ASSERT_TRUE(router->WaitForOutput("registered as [Business_Platform]"));
  ASSERT_TRUE(bridge.process.WaitCount("on the bus", 2)) << bridge.process.Output();
  ASSERT_TRUE(router->WaitForOutput("registered as [Monitor-bridge"));

  std::string out;
  ASSERT_EQ(RunTool(Bus(), {"--router", address, "state", "EBoardApp", "start"}, &out), 0) << out;
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    for (const auto& e : OnTopic(seen, T("events/AppChanged")))
      if (Parse(e.payload)["parameter"]["CurrentApp"].asString() == "EBoardApp") return true;
    return false;
  })) << bridge.process.Output();
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return LastOn(seen, T("front")) == "EBoardApp";
  }));
  EXPECT_EQ(office.Last(T("online")), "true");
}

}  // namespace
}  // namespace bridge_test
