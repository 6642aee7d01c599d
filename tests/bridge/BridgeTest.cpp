// dorrit-bridge against a real Mosquitto, the real router and the real
// platform in dorrit-host: what a back office sees of the demo's scenario,
// a broker that goes away and comes back, commands under the ACL and the
// allow-list, TLS with the right and a wrong CA, a router that goes away.
#include "BridgeTopics.h"
#include "MqttBroker.h"
#include "tools/buscore/Recording.h"
#include "tools/common/BusClient.h"

#include "wire/Json.h"
#include "wire/Protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <set>
#include <sstream>

namespace bridge_test {
namespace {

using dorrit_bridge::MqttEvent;
using e2e::BinDir;
using e2e::ExeName;
using e2e::Join;

const std::string kDevice = "room1";
// The full topic of a leaf under the test device: T("state") is "dorrit/room1/state".
std::string T(const std::string& leaf) { return "dorrit/" + kDevice + "/" + leaf; }
std::string Bus() { return Join(BinDir(), ExeName("dorrit-bus")); }

// The parser's verdict and error text are dropped, so callers judge the returned value itself, for
// instance with isObject() or isNull().
Json::Value Parse(const std::string& text) {
  Json::Value v;
  std::string ignored;
  TavrinBoard::wire::ParseJson(text, &v, &ignored);
  return v;
}

// Works on its own copy. The bridge's state payload is stripped this way before it is compared
// with the platform's status, which is compared as it stands. The isObject() test is needed
// because removeMember() may not be called on an array or a scalar.
Json::Value WithoutTime(Json::Value v) {
  if (v.isObject()) v.removeMember("time");
  return v;
}

// The platform in a host on a staged tree, on a router of its own.
struct Device {
  // The order of these members matters: they are destroyed in reverse, so the host goes first,
  // then the stage it runs from, then the router it is connected to.
  e2e::Router router;
  e2e::Stage stage{BinDir(), false};
  e2e::ChildProcess host;
  bool Start() {
    // The chain stops at the first step that fails. The last wait is on the router's output, not
    // the host's, so that Start returns true only once the platform can be reached over the bus.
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
    // The router option goes in front of the caller's words: {"state", "ChromeApp", "start"} runs
    // as --router, the address, state, ChromeApp, start.
    std::vector<std::string> all = {"--router", router.Address()};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool(Bus(), all, out, 60s, {{"DORRIT_DEMO_CONF", stage.Conf()}});
  }
};

// The win32 build folder: DORRIT_WIN32_BUILD in the environment, else the
// folder the build was configured with.
std::string Win32BuildDir() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("DORRIT_WIN32_BUILD"); dir && *dir) return dir;
  return DORRIT_WIN32_BUILD_DIR;
}

// dorrit-bridge as the device runs it, with the test's settings file (none);
// with `windowsExe`, that Windows build of it under Wine (paths on Wine's Z:).
struct BridgeProcess {
  e2e::ChildProcess process;
  std::string windowsExe;
  std::string credentials;  // "" = the broker's bridge credentials
  std::string Path(const std::string& p) const { return windowsExe.empty() ? p : "Z:" + p; }
  bool Start(const MqttBroker& broker, const std::string& routerAddress,
             std::vector<std::string> extra, const std::string& brokerAddress = "",
             const std::string& device = kDevice) {
    // An empty settings file: every setting comes from the command line.
    const std::string settings = broker.Dir().File("bridge-test.ini");
    std::ofstream{settings, std::ios::app};
    std::vector<std::string> args = {
        "--config", Path(settings), "--broker",
        brokerAddress.empty() ? "mqtt://127.0.0.1:" + std::to_string(broker.Port()) : brokerAddress,
        "--device", device, "--router", routerAddress, "--credentials",
        Path(credentials.empty() ? broker.BridgeCredentials() : credentials), "--state-interval",
        "0.1", "--reconnect-max", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (windowsExe.empty()) return process.Start(Join(BinDir(), ExeName("dorrit-bridge")), args);
    args.insert(args.begin(), windowsExe);
    return process.Start(dorrit_test::SourceDir() + "/cmake/wine-run", args,
                         {{"WINEPREFIX", Join(Win32BuildDir(), "wineprefix")}});
  }
  bool Ready() {
    return process.WaitForOutput("connected to the broker") && process.WaitForOutput("on the bus") &&
           process.WaitForOutput("listening for commands");
  }
};

// The platform's decisions in a recording: "Receiver Action", in order.
std::vector<std::string> DecisionsIn(const std::string& recordingFile) {
  dorrit_bus::Recording r;
  std::string error;
  // The result is ignored on purpose of use: the outage test polls this function while the
  // recorder is still writing, and simply asks again until enough decisions are there.
  dorrit_bus::ReadRecording(recordingFile, &r, &error);
  std::vector<std::string> out;
  for (const auto& p : r.packages) {
    dorrit_bridge::Decision d;
    // The filter is the bridge library's own DecisionOf, so a package counts here by the same rule
    // that function applies. The two zeros do not matter to the result, which uses just the
    // receiver and the action.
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
// The events a client received, each once: a QoS 1 message the broker
// delivered again (its acknowledgement lost in a broker restart) counts once.
std::vector<std::string> EventsIn(const std::vector<MqttEvent>& seen,
                                  std::vector<uint64_t>* seqs = nullptr) {
  std::vector<std::string> out;
  std::set<std::string> payloads;
  for (const MqttEvent& e : seen) {
    if (e.topic.rfind(T("events/"), 0) != 0) continue;
    if (!payloads.insert(e.payload).second) continue;
    const Json::Value p = Parse(e.payload);
    out.push_back(p["to"].asString() + " " + e.topic.substr(T("events/").size()));
    if (seqs) seqs->push_back(p["seq"].asUInt64());
  }
  return out;
}
std::vector<std::string> EventsSeen(Office& office, std::vector<uint64_t>* seqs = nullptr) {
  return EventsIn(office.Seen(), seqs);
}

// The application `front` names now: the platform's CurrentApp; while the
// stack is empty, the one it activated last (after a Reset, the home page);
// null when none.
Json::Value ExpectedFront(const Json::Value& status, const std::vector<MqttEvent>& seen) {
  const std::string current = status.get("CurrentApp", "").asString();
  if (!current.empty()) return current;
  std::string activated;
  for (const MqttEvent& e : seen)
    if (e.topic == T("events/Activate")) activated = Parse(e.payload)["to"].asString();
  return activated.empty() ? Json::Value() : Json::Value(activated);
}

// Waits until the last state and front on the broker are what the platform answers now.
::testing::AssertionResult StateMatches(Office& office, Device& device) {
  const Json::Value status = device.Status();
  if (!status.isObject()) return ::testing::AssertionFailure() << "dorrit-bus status failed";
  const bool ok = office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    std::string state;
    Json::Value lastFront;
    for (const MqttEvent& e : seen) {
      if (e.topic == T("state")) state = e.payload;
      if (e.topic == T("front")) lastFront = Parse(e.payload);
    }
    return WithoutTime(Parse(state)) == status && lastFront.isObject() &&
           lastFront.isMember("app") && lastFront["time"].isString() &&
           lastFront["app"] == ExpectedFront(status, seen);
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
  // Writes the steps gathered so far as a scenario that keeps the other members of the demo, then
  // empties part. Steps say A, x, say B, y give part0.json with say A and x, and part1.json with
  // say B and y. The first "say" finds part still null and writes nothing, so no empty file
  // appears.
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
  // The last part has no "say" after it to trigger the flush.
  flush();
  return files;
}

// Google Test builds a new fixture for each test, so each one has its own broker, router and
// platform. Bridges and clients are locals of the test bodies and are destroyed before these
// members.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may take a running
    // broker and platform for granted.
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
  // Every retained topic it is checked on below (the broker's order among
  // them, and beside the bridge's own retained topic, is its own).
  ASSERT_TRUE(newcomer.WaitFor([&](const std::vector<MqttEvent>& seen) {
    int retained = 0;
    for (const char* leaf : {"online", "state", "front"}) {
      for (const auto& e : seen) {
        if (e.retained && e.topic == T(leaf)) {
          ++retained;
          break;
        }
      }
    }
    return retained == 3;
  })) << [&] {
    std::string seen;
    for (const auto& e : newcomer.Seen()) seen += e.topic + (e.retained ? " (retained)\n" : "\n");
    return seen;
  }();
  EXPECT_EQ(newcomer.Last(T("online")), "true");
  EXPECT_EQ(WithoutTime(Parse(newcomer.Last(T("state")))), status);
  // The retained front is the last one the bridge published.
  EXPECT_EQ(newcomer.Last(T("front")), office.Last(T("front")));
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
            (std::vector<std::string>{"ProjectorApp AppChanged", "ProjectorApp AppChanged"}));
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
      {"cmd/event", R"(not json)", false, "not one JSON object"},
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
      if (Parse(e.payload)["to"].asString() == "HomepageApp") return true;
    return false;
  }));
  // front follows the platform's decision: the home page it brought forward.
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return Parse(LastOn(seen, T("front")))["app"].asString() == "HomepageApp";
  })) << office.Last(T("front"));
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
  ASSERT_TRUE(wrong.process.WaitForOutput("not signed by a CA the bridge trusts"))
      << wrong.process.Output();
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
  ASSERT_TRUE(wrong.process.WaitForOutput("not signed by a CA the bridge trusts"))
      << wrong.process.Output();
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

  std::string out;
  ASSERT_EQ(RunTool(Bus(), {"--router", address, "state", "EBoardApp", "start"}, &out), 0) << out;
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    for (const auto& e : OnTopic(seen, T("events/AppChanged")))
      if (Parse(e.payload)["parameter"]["CurrentApp"].asString() == "EBoardApp") return true;
    return false;
  })) << bridge.process.Output();
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return Parse(LastOn(seen, T("front")))["app"].asString() == "EBoardApp";
  }));
  EXPECT_EQ(office.Last(T("online")), "true");
}


// The hostile-broker and careless-operator cases, each on both targets the
// bridge runs on: natively, and the Windows bridge under Wine on the native
// broker (skipped without a win32 build).
class BridgeOnTarget : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    exe_ = Join(Join(Win32BuildDir(), "bin"), "dorrit-bridge.exe");
    if (!std::filesystem::exists(exe_))
      GTEST_SKIP() << "no " << exe_ << ": build win32, or point DORRIT_WIN32_BUILD at a build";
  }
  bool Wine() const { return GetParam(); }
  void Use(BridgeProcess& b) const { b.windowsExe = exe_; }
  // Runs the bridge to its end with these arguments; its exit code (-1 when
  // it did not end) and its output.
  int RunToEnd(BridgeProcess& b, const MqttBroker& broker, const std::string& router,
               std::vector<std::string> extra, std::string* out,
               const std::string& brokerAddress = "", const std::string& device = kDevice) {
    Use(b);
    if (!b.Start(broker, router, std::move(extra), brokerAddress, device)) return -1;
    int code = -1;
    const bool ended = b.process.Wait(60s, &code);
    *out = b.process.Output();
    return ended ? code : -1;
  }
  std::string exe_;
};

INSTANTIATE_TEST_SUITE_P(Targets, BridgeOnTarget, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "WindowsUnderWine" : "Native";
                         });

// A stand-in platform on a router of its own, under a name of its own
// (the router keeps Business_Platform for the real one): a bridge given
// `--platform kStandIn` takes what it sends as the platform's decisions.
const char* const kStandIn = "Business_StandInPlatform";
struct FakePlatform {
  e2e::Router router;
  dorrit_bus::BusClient client;
  dorrit_bus::Link* link = nullptr;
  bool Start() {
    std::string reason;
    if (!router.Start() || !client.Resolve(router.Address(), dorrit_bus::After(10), &reason))
      return false;
    link = client.Connect(kStandIn, dorrit_bus::After(10), &reason);
    return link != nullptr && router.Process().WaitForOutput(std::string("registered as [") + kStandIn);
  }
  bool Decide(const std::string& action, int n, const std::string& bulk = "") {
    Json::Value p = TavrinBoard::wire::MakeRequest(kStandIn, "All", "Event",
                                                   Json::Value(Json::objectValue), false, 0);
    p["Parameter"]["Action"] = action;
    p["Parameter"]["Parameter"]["N"] = n;
    if (!bulk.empty()) p["Parameter"]["Parameter"]["Bulk"] = bulk;
    std::string reason;
    return client.Send(link, p, &reason);
  }
};

std::vector<int> EventNumbers(const std::vector<MqttEvent>& seen) {
  std::vector<int> out;
  for (const MqttEvent& e : seen)
    if (e.topic.rfind(T("events/"), 0) == 0) out.push_back(Parse(e.payload)["parameter"]["N"].asInt());
  return out;
}

// One event the broker cannot take (larger than its packet bound) is said,
// counted and skipped; actions that are no topic level become one; every
// later event goes out.
TEST_P(BridgeOnTarget, OneEventTheBrokerCannotTakeDoesNotStopTheStream) {
  // A small packet bound, so the event too large for the broker is still
  // one the router copies to its monitors whole.
  MqttBroker broker("max_packet_size 32768\n");
  ASSERT_TRUE(broker.Start()) << broker.Error();
  FakePlatform platform;
  ASSERT_TRUE(platform.Start());
  Office office(broker, "office-stream", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  Use(bridge);
  ASSERT_TRUE(bridge.Start(broker, platform.router.Address(), {"--platform", kStandIn}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();

  ASSERT_TRUE(platform.Decide("AppChanged", 1));
  ASSERT_TRUE(platform.Decide("ScreenChange", 2, std::string(48 * 1024, 's')));
  ASSERT_TRUE(platform.Decide("bad\xff" "byte", 3));
  ASSERT_TRUE(platform.Decide(std::string(65536, 'A'), 4));
  std::vector<int> expected = {1, 3, 4};
  for (int n = 5; n < 20; ++n) {
    ASSERT_TRUE(platform.Decide("AppChanged", n));
    expected.push_back(n);
  }
  EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return EventNumbers(seen).size() >= expected.size() && !OnTopic(seen, T("dropped")).empty();
  })) << bridge.process.Output() << platform.router.Process().Output();
  EXPECT_EQ(EventNumbers(office.Seen()), expected);
  EXPECT_EQ(Parse(office.Last(T("dropped")))["dropped"].asUInt64(), 1u);
  EXPECT_TRUE(bridge.process.WaitLine("cannot publish events/ScreenChange (seq 2)"))
      << bridge.process.Output();
  EXPECT_FALSE(office.On(T("events/" + std::string(64, 'A'))).empty());
}

// "on the bus" is said once the router holds both registrations: a
// decision made the moment the bridge says it reaches the broker, also from
// a router that was held still while the bridge connected (and so finds
// the bridge's connections and the decision waiting at once), round after
// round.
TEST_P(BridgeOnTarget, ADecisionMadeAsTheBridgeSaysOnTheBusReachesTheBroker) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  FakePlatform platform;
  ASSERT_TRUE(platform.Start());
  Office office(broker, "office-ready", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
  ASSERT_TRUE(office.Connected());
  const pid_t router = static_cast<pid_t>(platform.router.Process().Id());
  const int rounds = Wine() ? 2 : 3;
  for (int n = 1; n <= rounds; ++n) {
    BridgeProcess bridge;
    Use(bridge);
    ::kill(router, SIGSTOP);
    const bool started = bridge.Start(broker, platform.router.Address(), {"--platform", kStandIn});
    if (!started) ::kill(router, SIGCONT);
    ASSERT_TRUE(started);
    // The decision goes the moment "on the bus" is read.
    std::atomic<bool> decided{false};
    std::thread decider([&] {
      if (bridge.process.WaitLine("on the bus", nullptr, 60s)) decided = platform.Decide("AppChanged", n);
    });
    // A bridge that says it before the router took its registrations says
    // it while the router is held; one that waits for the router does not,
    // and the router goes on after this bound.
    if (bridge.process.WaitLine("on the bus", nullptr, 3s))
      dorrit_test::WaitUntil([&] { return decided.load(); });
    ::kill(router, SIGCONT);
    decider.join();
    ASSERT_TRUE(decided) << "round " << n << ":\n" << bridge.process.Output() << "the router "
                         << (platform.router.Process().Running() ? "runs" : "has ended") << ":\n"
                         << platform.router.Process().Output();
    EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
      const std::vector<int> numbers = EventNumbers(seen);
      return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
    })) << "round " << n << ":\n" << bridge.process.Output() << platform.router.Process().Output();
    bridge.process.Terminate();
    ASSERT_TRUE(bridge.process.Wait(20s));
  }
}

// A retained command never runs, connected or not; one that waited on the
// broker longer than command_max_age never runs; one that says it is too
// old is refused with the reason.
TEST_P(BridgeOnTarget, RetainedAndStaleCommandsNeverRun) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  Device device;
  ASSERT_TRUE(device.Start());
  Office office(broker, "office-stale", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  ASSERT_TRUE(office.Connected());
  const std::vector<std::string> args = {"--allow-event", "Reset", "--command-max-age", "2"};
  auto bridge = std::make_unique<BridgeProcess>();
  Use(*bridge);
  ASSERT_TRUE(bridge->Start(broker, device.router.Address(), args));
  ASSERT_TRUE(bridge->Ready()) << bridge->process.Output();

  // Retained while the bridge is connected.
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/office", "r-1", true), 0);
  const Json::Value retained = office.Reply("reply/office", "r-1");
  EXPECT_FALSE(retained["ok"].asBool()) << e2e::CompactJson(retained);
  EXPECT_NE(retained["error"].asString().find("retained"), std::string::npos);
  // Too old by the sender's clock.
  const int64_t old = dorrit_bus::NowMicros() - 60 * 1000000LL;
  ASSERT_EQ(office.Publish(T("cmd/event"),
                           R"({"action":"Reset","time_us":)" + std::to_string(old) + "}",
                           "reply/office", "old-1"),
            0);
  const Json::Value aged = office.Reply("reply/office", "old-1");
  EXPECT_FALSE(aged["ok"].asBool());
  EXPECT_NE(aged["error"].asString().find("command_max_age"), std::string::npos)
      << e2e::CompactJson(aged);

  // Sent while the bridge was away, longer than the command may wait.
  bridge->process.Terminate();
  ASSERT_TRUE(bridge->process.Wait(20s));
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/office", "away-1"), 0);
  ASSERT_TRUE(broker.WaitForLog("Expiring client dorrit-bridge-" + kDevice)) << broker.Output();
  bridge = std::make_unique<BridgeProcess>();
  Use(*bridge);
  ASSERT_TRUE(bridge->Start(broker, device.router.Address(), args));
  ASSERT_TRUE(bridge->Ready()) << bridge->process.Output();
  // The retained one comes again at the subscription, and is refused again;
  // a fresh command after it is answered, so nothing older is still coming.
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"QuitApplication"})", "reply/office",
                           "after-1"),
            0);
  EXPECT_FALSE(office.Reply("reply/office", "after-1").isNull()) << bridge->process.Output();
  EXPECT_TRUE(office.Reply("reply/office", "away-1", 1s).isNull());
  EXPECT_EQ(bridge->process.Count("running cmd/event Reset"), 0) << bridge->process.Output();
  EXPECT_TRUE(bridge->process.WaitLine("a retained command is never run"));
  ASSERT_EQ(office.Publish(T("cmd/event"), "", "", "", true), 0);  // the retained one goes
}

// A settings file the user names must be there: a typo in --config would
// otherwise run the bridge on its defaults without a word.
TEST(BridgeSettingsFile, ANamedFileThatIsNotThereStopsTheBridge) {
  e2e::ChildProcess bridge;
  ASSERT_TRUE(bridge.Start(Join(BinDir(), ExeName("dorrit-bridge")),
                           {"--config", "nope.ini", "--broker", "mqtt://127.0.0.1:1", "--router",
                            "tcp://127.0.0.1:1"}));
  int code = -1;
  ASSERT_TRUE(bridge.Wait(60s, &code)) << bridge.Output();
  EXPECT_EQ(code, 2) << bridge.Output();
  EXPECT_NE(bridge.Output().find("cannot read nope.ini: no such file"), std::string::npos)
      << bridge.Output();
}

// Allow-lists: an entry that is not one of the platform's names stops the
// bridge at start, naming it and the nearest name; command bodies are one
// strict JSON object.
TEST_P(BridgeOnTarget, AllowListsAndStrictBodies) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  const std::string router = "tcp://127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::vector<std::string> args;
    const char* part1;
    const char* part2;
  } cases[] = {
      {{"--allow-event", "Reset", "--allow-event", ";"}, "\";\"", "allow_events"},
      {{"--allow-event", "reset"}, "\"reset\"", "nearest: Reset"},
      {{"--allow-query", "CurrentApp", "--allow-query", "#"}, "\"#\"", "allow_queries"},
  };
  for (const Case& c : cases) {
    BridgeProcess b;
    std::string out;
    EXPECT_EQ(RunToEnd(b, broker, router, c.args, &out), 2) << out;
    EXPECT_NE(out.find(c.part1), std::string::npos) << out;
    EXPECT_NE(out.find(c.part2), std::string::npos) << out;
  }

  Device device;
  ASSERT_TRUE(device.Start());
  Office office(broker, "office-strict", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  Use(bridge);
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(), {"--allow-event", "Reset "}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();
  const char* const bad[] = {
      R"({"action":"Reset"} trailing)",
      R"({"action":"Reset"}{"action":"Reset"})",
      R"({"action":"Reset"} // a comment)",
      R"({"action":"Reset","action":"Reset"})",
  };
  int n = 0;
  for (const char* body : bad) {
    const std::string id = "s-" + std::to_string(++n);
    ASSERT_EQ(office.Publish(T("cmd/event"), body, "reply/office", id), 0);
    const Json::Value a = office.Reply("reply/office", id);
    EXPECT_FALSE(a["ok"].asBool()) << body << " " << e2e::CompactJson(a);
  }
  EXPECT_EQ(bridge.process.Count("running cmd/event"), 0) << bridge.process.Output();
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/office", "good"), 0);
  EXPECT_TRUE(office.Reply("reply/office", "good")["ok"].asBool()) << bridge.process.Output();
}

// Resident memory of a native process, in KiB (0 when unknown).
long ResidentKiB(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// A command above command_max_bytes is refused before it is read; a huge
// one never reaches the bridge; a broker that stops answering is noticed
// within the keep-alive, and the bridge's memory stays within its bounds.
TEST_P(BridgeOnTarget, HugeCommandsAndAStalledBroker) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  Device device;
  ASSERT_TRUE(device.Start());
  Office office(broker, "office-huge", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess bridge;
  Use(bridge);
  ASSERT_TRUE(bridge.Start(broker, device.router.Address(),
                           {"--allow-event", "Reset", "--bus", "--keepalive", "12"}));
  ASSERT_TRUE(bridge.Ready()) << bridge.process.Output();

  ASSERT_EQ(office.Publish(T("cmd/event"),
                           R"({"action":"Reset","parameter":{"x":")" + std::string(100000, 'x') +
                               "\"}}",
                           "reply/office", "big"),
            0);
  const Json::Value big = office.Reply("reply/office", "big");
  EXPECT_NE(big["error"].asString().find("command_max_bytes"), std::string::npos)
      << e2e::CompactJson(big);
  ASSERT_EQ(office.Publish(T("cmd/event"), std::string(20 << 20, ' '), "reply/office", "huge"), 0);
  ASSERT_EQ(office.Publish(T("cmd/event"), R"({"action":"Reset"})", "reply/office", "next"), 0);
  EXPECT_TRUE(office.Reply("reply/office", "next")["ok"].asBool()) << bridge.process.Output();
  EXPECT_TRUE(office.Reply("reply/office", "huge", 1s).isNull());
  const bool native = !Wine();
  const long pid = bridge.process.Id();
  if (native) {
    EXPECT_LT(ResidentKiB(pid), 48 * 1024) << "after a 20 MB command";
  }

  // The broker stops answering; the bus keeps the bridge busy.
  broker.Pause();
  const auto paused = std::chrono::steady_clock::now();
  std::atomic<bool> busy{true};
  std::thread traffic([&] {
    const char* apps[] = {"ChromeApp", "EBoardApp", "HomepageApp"};
    for (int i = 0; busy; ++i) device.Run({"state", apps[i % 3], "start", "--quiet"});
  });
  const bool lost = bridge.process.WaitForOutput("broker lost", 40s);
  const auto noticed = std::chrono::steady_clock::now() - paused;
  busy = false;
  traffic.join();
  broker.Resume();
  ASSERT_TRUE(lost) << bridge.process.Output();
  // The keep-alive is 12 s; a little slack for a loaded machine.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(noticed).count(), 18)
      << bridge.process.Output();
  if (native) {
    EXPECT_LT(ResidentKiB(pid), 64 * 1024) << "through a stalled broker";
  }
  EXPECT_TRUE(bridge.process.WaitCount("connected to the broker", 2)) << bridge.process.Output();
  EXPECT_TRUE(StateMatches(office, device));
}

// Device ids are checked at start; one outside ASCII works on both targets;
// a second bridge with the same id takes turns with the first until one
// of them gives up, saying so.
TEST_P(BridgeOnTarget, DeviceIds) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  const std::string router = "tcp://127.0.0.1:" + std::to_string(FreePort());
  for (const char* id : {"a/b", "a+b", "#", "tab\there", "\xff\xfe"}) {
    // Wine turns bytes that are not UTF-8 into U+FFFD on their way to a
    // Windows program, which never sees such an argument.
    if (Wine() && static_cast<unsigned char>(id[0]) >= 0x80) continue;
    BridgeProcess b;
    std::string out;
    EXPECT_EQ(RunToEnd(b, broker, router, {}, &out, "", id), 2) << id << ": " << out;
    EXPECT_NE(out.find("not a device id"), std::string::npos) << out;
  }
  Device device;
  ASSERT_TRUE(device.Start());
  for (const std::string id : {"salle-\xc3\xa9t\xc3\xa9", "salle-\xe4\xbc\x9a\xe8\xae\xae"}) {
    Office office(broker, "office-id", "office", MqttBroker::kOfficePassword, {"dorrit/#"});
    ASSERT_TRUE(office.Connected());
    BridgeProcess b;
    Use(b);
    ASSERT_TRUE(b.Start(broker, device.router.Address(), {}, "", id));
    ASSERT_TRUE(b.Ready()) << b.process.Output();
    EXPECT_TRUE(office.WaitFor([&](const std::vector<MqttEvent>& seen) {
      return LastOn(seen, "dorrit/" + id + "/online") == "true" &&
             !OnTopic(seen, "dorrit/" + id + "/state").empty();
    })) << b.process.Output();
  }

  BridgeProcess first, second;
  Use(first);
  Use(second);
  ASSERT_TRUE(first.Start(broker, device.router.Address(), {}));
  ASSERT_TRUE(first.Ready()) << first.process.Output();
  ASSERT_TRUE(second.Start(broker, device.router.Address(), {}));
  // Whichever gives up first says why and ends with 1; the other stays.
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return !first.process.Running() || !second.process.Running(); },
                                     120s))
      << first.process.Output() << "\n---\n" << second.process.Output();
  BridgeProcess& quitter = first.process.Running() ? second : first;
  int code = -1;
  ASSERT_TRUE(quitter.process.Wait(20s, &code));
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(quitter.process.WaitLine("a second bridge runs with device id " + kDevice))
      << quitter.process.Output();
  EXPECT_GE(quitter.process.Count("another client took the session"), 1);
}

// Errors said once in plain words: a refused login ends the bridge; TLS
// failures name their cause; a credentials file others may read is
// refused; outside text cannot forge a log line.
TEST_P(BridgeOnTarget, ErrorsInPlainWords) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  Device device;
  ASSERT_TRUE(device.Start());
  const std::string router = device.router.Address();
  {
    BridgeProcess b;
    b.credentials = broker.WrongCredentials();
    std::string out;
    EXPECT_EQ(RunToEnd(b, broker, router, {}, &out), 1) << out;
    EXPECT_NE(out.find("the broker refused the login for bridge"), std::string::npos) << out;
    EXPECT_EQ(out.find("protocol error"), std::string::npos) << out;
  }
  struct Tls {
    std::string address;
    std::string ca;
    const char* cause;
  } tls[] = {
      {"mqtts://127.0.0.1:" + std::to_string(broker.TlsPort()), broker.CaFile(), "not for the host name"},
      {"mqtts://localhost:" + std::to_string(broker.TlsPort()), broker.OtherCaFile(), "not signed by a CA"},
      {"mqtts://localhost:" + std::to_string(broker.Port()), broker.CaFile(), "does not answer in TLS"},
  };
  for (const Tls& t : tls) {
    BridgeProcess b;
    Use(b);
    ASSERT_TRUE(b.Start(broker, router, {"--ca-file", b.Path(t.ca)}, t.address, "room2"));
    EXPECT_TRUE(b.process.WaitForOutput(t.cause)) << t.address << "\n" << b.process.Output();
    EXPECT_EQ(b.process.Output().find("Invalid function arguments"), std::string::npos)
        << b.process.Output();
    b.process.Terminate();
    ASSERT_TRUE(b.process.Wait(20s));
    EXPECT_EQ(b.process.Count("cannot connect"), 1) << b.process.Output();
  }
  if (!Wine()) {
    // (Under Wine the file's access list is Wine's; see the unit tests.)
    broker.Dir().Write("open.cred", std::string("[Credentials]\nuser=bridge\npassword=") +
                                        MqttBroker::kBridgePassword + "\n");
    std::filesystem::permissions(broker.Dir().File("open.cred"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::replace);
    BridgeProcess b;
    b.credentials = broker.Dir().File("open.cred");
    std::string out;
    EXPECT_EQ(RunToEnd(b, broker, router, {}, &out), 2) << out;
    EXPECT_NE(out.find("chmod 600"), std::string::npos) << out;
  }
  Office office(broker, "office-forge", "office", MqttBroker::kOfficePassword,
                {"dorrit/#", "reply/office"});
  ASSERT_TRUE(office.Connected());
  BridgeProcess b;
  Use(b);
  ASSERT_TRUE(b.Start(broker, router, {}));
  ASSERT_TRUE(b.Ready()) << b.process.Output();
  ASSERT_EQ(office.Publish(T("cmd/event"),
                           R"({"action":"X\nconnected to the broker mqtt://evil\r\u001b[2K"})",
                           "reply/office", "forge"),
            0);
  EXPECT_FALSE(office.Reply("reply/office", "forge").isNull()) << b.process.Output();
  ASSERT_TRUE(b.process.WaitLine("refused " + T("cmd/event"))) << b.process.Output();
  // The action's text stays inside its own line, escaped.
  for (const std::string& line : b.process.Lines()) {
    if (line.find("mqtt://evil") != std::string::npos) {
      EXPECT_NE(line.find("X\\nconnected to the broker mqtt://evil\\r\\x1b[2K"), std::string::npos)
          << line;
    }
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  }
}

// A bridge that vanishes leaves "false" retained on online, through its
// last will, for whoever comes later.
TEST_P(BridgeOnTarget, TheLastWillIsRetained) {
  MqttBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Error();
  const std::string router = "tcp://127.0.0.1:" + std::to_string(FreePort());
  BridgeProcess b;
  Use(b);
  ASSERT_TRUE(b.Start(broker, router, {}));
  ASSERT_TRUE(b.process.WaitForOutput("connected to the broker")) << b.process.Output();
  {
    Office watcher(broker, "office-will", "office", MqttBroker::kOfficePassword, {T("online")});
    ASSERT_TRUE(watcher.WaitFor([&](const std::vector<MqttEvent>& seen) {
      return LastOn(seen, T("online")) == "true";
    }));
    b.process.Kill();
    ASSERT_TRUE(b.process.Wait(20s));
    ASSERT_TRUE(watcher.WaitFor([&](const std::vector<MqttEvent>& seen) {
      return LastOn(seen, T("online")) == "false";
    }, 60s));
  }
  Office newcomer(broker, "office-late-will", "office", MqttBroker::kOfficePassword, {T("online")});
  EXPECT_TRUE(newcomer.WaitFor([&](const std::vector<MqttEvent>& seen) {
    return !seen.empty() && seen.back().retained && seen.back().payload == "false";
  }));
}

}  // namespace
}  // namespace bridge_test
