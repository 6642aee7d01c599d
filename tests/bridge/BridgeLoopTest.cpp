// dorrit-bridge's queue and states on a scripted MQTT session: what it hands
// the session, in what order, what it counts and drops, which commands it
// refuses, and when it gives up. No broker and no router (the router address
// refuses at once, so commands are refused for want of one).
#include "Bridge.h"
#include "BridgeTopics.h"

#include "wire/Json.h"

#include <gtest/gtest.h>

#include <sstream>

namespace dorrit_bridge {
namespace {

Json::Value J(const std::string& text) {
  Json::Value v;
  std::string ignored;
  TavrinBoard::wire::ParseJson(text, &v, &ignored);
  return v;
}

// A session that records what it is handed and answers as scripted.
class ScriptedLink : public MqttLink {
 public:
  struct Handed {
    Publication publication;
    int mid;
  };
  bool Start(const MqttOptions& options, std::string*) override {
    options_ = options;
    return true;
  }
  PublishResult Publish(const Publication& p, int* mid, std::string* error) override {
    if (refuse && refuse(p)) {
      *error = "too large for the broker";
      return PublishResult::kRefused;
    }
    if (!connected) return PublishResult::kLater;
    *mid = ++mids_;
    handed.push_back({p, *mid});
    return PublishResult::kQueued;
  }
  void Stop() override {}
  void HoldOff(int seconds) override { heldOff.push_back(seconds); }
  std::vector<int> heldOff;
  std::deque<MqttEvent> Take() override {
    std::deque<MqttEvent> out;
    out.swap(events_);
    return out;
  }
  void Push(MqttEvent e) { events_.push_back(std::move(e)); }
  void Connect() {
    connected = true;
    MqttEvent e;
    e.kind = MqttEvent::kConnected;
    Push(e);
  }
  void Lose(bool taken = false) {
    connected = false;
    MqttEvent e;
    e.kind = MqttEvent::kLost;
    e.text = taken ? "the broker gave the session to another client" : "connection lost";
    e.taken = taken;
    Push(e);
  }
  void Ack(int mid, int reason = 0) {
    MqttEvent e;
    e.kind = MqttEvent::kPublished;
    e.mid = mid;
    e.reason = reason;
    e.text = reason ? "Quota exceeded" : "";
    Push(e);
  }
  // Acknowledges everything handed so far that is not yet.
  void AckAll() {
    for (; acked_ < handed.size(); ++acked_) Ack(handed[acked_].mid);
  }
  std::vector<std::string> Topics(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& h : handed)
      if (h.publication.topic.find(part) != std::string::npos) out.push_back(h.publication.topic);
    return out;
  }
  std::vector<std::string> Payloads(const std::string& topic) const {
    std::vector<std::string> out;
    for (const auto& h : handed)
      if (h.publication.topic == topic) out.push_back(h.publication.payload);
    return out;
  }

  std::function<bool(const Publication&)> refuse;
  bool connected = false;
  std::vector<Handed> handed;
  MqttOptions options_;

 private:
  std::deque<MqttEvent> events_;
  int mids_ = 0;
  size_t acked_ = 0;
};

class BridgeLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.broker = "mqtt://127.0.0.1";
    settings.device = "room1";
    settings.router = "tcp://127.0.0.1:1";  // nobody there
    settings.queueBound = 5;
    settings.maxInflight = 3;
    settings.allowEvents = {"Reset"};
  }
  void Make() {
    bridge = std::make_unique<Bridge>(settings, MqttOptions{}, log, [this](std::function<void()>) {
      auto l = std::make_unique<ScriptedLink>();
      link = l.get();
      return l;
    });
    ASSERT_TRUE(bridge->Start());
  }
  // One decision of the platform, an AppChanged event numbered n.
  void Decide(int n, const std::string& bulk = "") {
    Json::Value p = J(R"({"Sender":"Business_Platform","Receiver":"Business_ProjectorApp",
        "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"AppChanged","Parameter":{}}})");
    p["Parameter"]["Parameter"]["N"] = n;
    if (!bulk.empty()) p["Parameter"]["Parameter"]["Bulk"] = bulk;
    bridge->OnPackage(p);
  }
  // The N of every event handed over, in order.
  std::vector<int> EventsHanded() const {
    std::vector<int> out;
    for (const auto& h : link->handed)
      if (h.publication.topic.find("/events/") != std::string::npos)
        out.push_back(J(h.publication.payload)["parameter"]["N"].asInt());
    return out;
  }
  std::vector<uint64_t> DroppedReports() const {
    std::vector<uint64_t> out;
    for (const auto& p : link->Payloads("dorrit/room1/dropped")) out.push_back(J(p)["dropped"].asUInt64());
    return out;
  }
  Settings settings;
  std::ostringstream log;
  std::unique_ptr<Bridge> bridge;
  ScriptedLink* link = nullptr;
};

TEST_F(BridgeLoop, TheSessionIsSetUpWithARetainedWillAndBoundedCommands) {
  settings.commandMaxAge = 20;
  Make();
  EXPECT_EQ(link->options_.willTopic, "dorrit/room1/online");
  EXPECT_EQ(link->options_.willPayload, "false");
  EXPECT_EQ(link->options_.subscriptions,
            (std::vector<std::string>{"dorrit/room1/cmd/+", "dorrit/room1/bridge"}));
  EXPECT_EQ(link->options_.maxInflight, 3);
  EXPECT_TRUE(link->options_.retainAsPublished);
  EXPECT_GT(link->options_.maxPacketBytes, static_cast<uint32_t>(settings.commandMaxBytes));
  EXPECT_LT(link->options_.maxPacketBytes, static_cast<uint32_t>(settings.commandMaxBytes) + (1u << 20));
  // The broker keeps commands for the bridge no longer than they may wait.
  EXPECT_EQ(link->options_.sessionExpiry, 20);
}

// An event the session refuses for good is said, counted and skipped; the
// ones behind it go out, and the count is reported.
TEST_F(BridgeLoop, AnEventThatCannotBePublishedIsSkippedAndCounted) {
  Make();
  link->refuse = [](const Publication& p) { return p.payload.size() > 10000; };
  link->Connect();
  bridge->Step();
  Decide(1);
  Decide(2, std::string(300000, 'x'));
  for (int n = 3; n <= 17; ++n) {
    link->AckAll();
    bridge->Step();
    Decide(n);
  }
  link->AckAll();
  bridge->Step();
  std::vector<int> expected = {1};
  for (int n = 3; n <= 17; ++n) expected.push_back(n);
  EXPECT_EQ(EventsHanded(), expected);
  EXPECT_EQ(DroppedReports(), std::vector<uint64_t>{1});
  EXPECT_NE(log.str().find("cannot publish events/AppChanged (seq 2)"), std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("too large for the broker"), std::string::npos) << log.str();
}

// The broker's refusal in its acknowledgement counts the same.
TEST_F(BridgeLoop, AnEventTheBrokerRefusesIsCounted) {
  Make();
  link->Connect();
  bridge->Step();
  Decide(1);
  ASSERT_EQ(EventsHanded(), std::vector<int>{1});
  link->Ack(link->handed.back().mid, 0x97);
  bridge->Step();
  EXPECT_EQ(DroppedReports(), std::vector<uint64_t>{1});
  EXPECT_NE(log.str().find("the broker refused events/AppChanged (seq 1): Quota exceeded"),
            std::string::npos)
      << log.str();
}

// No more than max_inflight events are in the session's hands; the rest
// wait in the bridge's queue, in order, bounded in count and bytes.
TEST_F(BridgeLoop, TheWindowAndTheQueueAreBounded) {
  settings.queueBytes = 4096;
  Make();
  link->Connect();
  bridge->Step();
  for (int n = 1; n <= 6; ++n) Decide(n);
  EXPECT_EQ(EventsHanded(), (std::vector<int>{1, 2, 3}));  // no acknowledgement yet
  EXPECT_EQ(bridge->QueuedEvents(), 3u);
  link->AckAll();
  bridge->Step();
  EXPECT_EQ(EventsHanded(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(bridge->QueuedEvents(), 0u);
  EXPECT_TRUE(DroppedReports().empty());

  // A stalled broker: nothing acknowledged; the queue keeps its bounds.
  for (int n = 7; n <= 40; ++n) Decide(n, std::string(500, 'y'));
  EXPECT_LE(bridge->QueuedEvents(), 5u);
  EXPECT_LE(bridge->QueuedBytes(), 4096u);
  EXPECT_EQ(EventsHanded().size(), 6u);  // 4 to 6 fill the window, unacknowledged
  link->AckAll();
  bridge->Step();
  link->AckAll();
  bridge->Step();
  link->AckAll();
  bridge->Step();
  const std::vector<int> handed = EventsHanded();
  ASSERT_FALSE(handed.empty());
  EXPECT_EQ(handed.back(), 40);  // the newest are kept, the oldest dropped
  uint64_t reported = 0;
  for (uint64_t r : DroppedReports()) reported += r;
  EXPECT_EQ(reported + handed.size(), 40u);
  EXPECT_EQ(bridge->QueuedEvents(), 0u);
  EXPECT_EQ(bridge->QueuedBytes(), 0u);
}

// Each outage's report counts that outage's drops alone.
TEST_F(BridgeLoop, DroppedIsCountedAfreshAfterEachReport) {
  Make();
  int n = 0;
  for (int round = 1; round <= 2; ++round) {
    link->Lose();
    bridge->Step();
    for (int i = 0; i < 5 + round * 2; ++i) Decide(++n);  // 2, then 4, beyond the bound
    link->Connect();
    bridge->Step();
    for (int i = 0; i < 4; ++i) {
      link->AckAll();
      bridge->Step();
    }
  }
  EXPECT_EQ(DroppedReports(), (std::vector<uint64_t>{2, 4}));
  EXPECT_NE(log.str().find("dropped 4 events while the broker was away"), std::string::npos)
      << log.str();
}

TEST_F(BridgeLoop, OnlineAtEveryConnectionFirst) {
  // (then the bridge's mark)
  Make();
  link->Connect();
  bridge->Step();
  ASSERT_FALSE(link->handed.empty());
  EXPECT_EQ(link->handed[0].publication.topic, "dorrit/room1/online");
  EXPECT_EQ(link->handed[0].publication.payload, "true");
  EXPECT_TRUE(link->handed[0].publication.retain);
}

// Commands that must never run are refused with the reason on the
// response topic, before anything else is looked at.
TEST_F(BridgeLoop, RefusedCommands) {
  settings.commandMaxBytes = 1000;
  Make();
  link->Connect();
  bridge->Step();
  struct Case {
    bool retained;
    int64_t expiry;
    std::string body;
    const char* reasonPart;
  } cases[] = {
      {true, -1, R"({"action":"Reset"})", "retained"},
      {false, -1, std::string(2000, ' ') + R"({"action":"Reset"})", "command_max_bytes"},
      {false, 0, R"({"action":"Reset"})", "expiry"},
      {false, -1, R"({"action":"Reset"} trailing)", "JSON"},
      {false, -1, R"({"action":"Reset"})", "no router"},  // good, but no router here
  };
  int n = 0;
  for (const Case& c : cases) {
    MqttEvent e;
    e.kind = MqttEvent::kMessage;
    e.topic = "dorrit/room1/cmd/event";
    e.payload = c.body;
    e.retained = c.retained;
    e.expiry = c.expiry;
    e.responseTopic = "reply/office";
    e.correlation = "c" + std::to_string(++n);
    link->Push(e);
    bridge->Step();
    ASSERT_FALSE(link->handed.empty());
    const auto& answer = link->handed.back().publication;
    EXPECT_EQ(answer.topic, "reply/office");
    EXPECT_EQ(answer.correlation, e.correlation);
    const Json::Value body = J(answer.payload);
    EXPECT_FALSE(body["ok"].asBool());
    EXPECT_NE(body["error"].asString().find(c.reasonPart), std::string::npos)
        << c.reasonPart << ": " << answer.payload;
  }
  EXPECT_EQ(log.str().find("running"), std::string::npos) << log.str();
}

// Another bridge's mark on the retained topic after our own: taken over.
TEST_F(BridgeLoop, AnotherBridgesMarkAfterOursIsATakeover) {
  Make();
  link->Connect();
  bridge->Step();
  std::string own;
  for (const auto& h : link->handed)
    if (h.publication.topic == "dorrit/room1/bridge") own = h.publication.payload;
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(link->handed[1].publication.retain);
  auto mark = [&](const std::string& payload) {
    MqttEvent e;
    e.kind = MqttEvent::kMessage;
    e.topic = "dorrit/room1/bridge";
    e.payload = payload;
    e.retained = true;
    link->Push(e);
    bridge->Step();
  };
  mark(R"({"instance":"an earlier run"})");  // before our own: a run that ended
  EXPECT_TRUE(link->heldOff.empty());
  mark(own);
  mark(R"({"instance":"another run"})");
  EXPECT_EQ(link->heldOff, std::vector<int>{5});
  EXPECT_NE(log.str().find("another client took the session"), std::string::npos) << log.str();
  mark(own);
  mark(R"({"instance":"another run"})");
  mark(own);
  mark(R"({"instance":"another run"})");
  EXPECT_EQ(link->heldOff, (std::vector<int>{5, 10}));
  EXPECT_TRUE(bridge->Stopping());
  EXPECT_EQ(bridge->ExitCode(), 1);
}

// A session taken by another client again and again ends the bridge.
TEST_F(BridgeLoop, ASessionTakenOverAgainAndAgainStopsTheBridge) {
  Make();
  for (int i = 1; i <= 3; ++i) {
    link->Connect();
    bridge->Step();
    EXPECT_FALSE(bridge->Stopping()) << i;
    link->Lose(/*taken=*/true);
    bridge->Step();
  }
  EXPECT_TRUE(bridge->Stopping());
  EXPECT_EQ(bridge->ExitCode(), 1);
  EXPECT_NE(log.str().find("a second bridge runs with device id room1"), std::string::npos)
      << log.str();
}

TEST_F(BridgeLoop, ARefusedLoginStopsTheBridgeAndOtherFailuresAreSaidOnce) {
  Make();
  MqttEvent e;
  e.kind = MqttEvent::kRefused;
  e.text = "cannot connect to 127.0.0.1:1883: Connection refused";
  for (int i = 0; i < 3; ++i) link->Push(e);
  bridge->Step();
  EXPECT_FALSE(bridge->Stopping());
  size_t said = 0;
  for (size_t at = log.str().find("127.0.0.1:1883"); at != std::string::npos;
       at = log.str().find("127.0.0.1:1883", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << log.str();
  e.text = "the broker refused the login for bridge (Bad user name or password)";
  e.fatal = true;
  link->Push(e);
  bridge->Step();
  EXPECT_TRUE(bridge->Stopping());
  EXPECT_EQ(bridge->ExitCode(), 1);
}

}  // namespace
}  // namespace dorrit_bridge
