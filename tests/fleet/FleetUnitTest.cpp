// dorrit-fleet's own parts without a broker: what it takes from hostile
// messages, what the fleet model makes of a room's life, /metrics' text, the
// settings, and the HTTP side (token, read-only, the live stream) on a real
// socket.
#include "FleetHub.h"
#include "FleetMessages.h"
#include "FleetMetrics.h"
#include "FleetModel.h"
#include "FleetServer.h"
#include "FleetService.h"
#include "FleetSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace dorrit_fleet {
namespace {

constexpr int64_t kT0 = 1800000000LL * 1000000;

TEST(FleetMessages, HostileMessagesAreRefusedWithTheirReason) {
  const std::string big(kMaxPayload + 1, 'x');
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += "}";
  struct Case {
    std::string topic, payload;
    Refusal refusal;
    bool changed;
  } cases[] = {
      {"dorrit/room-1/online", "true", Refusal::kNone, true},
      {"other/room-1/online", "true", Refusal::kTopic, false},
      {"dorrit/room-1", "true", Refusal::kTopic, false},
      {"dorrit/" + std::string(kMaxDeviceId + 1, 'r') + "/online", "true", Refusal::kDevice, false},
      {"dorrit/ro\x01om/online", "true", Refusal::kDevice, false},
      {"dorrit/ro om/online", "true", Refusal::kDevice, false},
      {"dorrit/\xff\xfe/online", "true", Refusal::kDevice, false},
      {"dorrit/room-1/state", big, Refusal::kSize, false},
      {"dorrit/room-1/state", "{\"CurrentApp\":\"\xc0\xaf\"}", Refusal::kEncoding, false},
      {"dorrit/room-1/state", "{\"CurrentApp\":\"\xed\xa0\x80\"}", Refusal::kEncoding, false},
      {"dorrit/room-1/state", "not json", Refusal::kPayload, false},
      {"dorrit/room-1/state", "[1,2]", Refusal::kPayload, false},
      {"dorrit/room-1/state", deep, Refusal::kPayload, false},
      {"dorrit/room-1/state", "{\"a\":1,\"a\":2}", Refusal::kPayload, false},
      {"dorrit/room-1/online", "maybe", Refusal::kPayload, false},
      {"dorrit/room-1/front", "<script>alert(1)</script>", Refusal::kPayload, false},
      {"dorrit/room-1/front", "{\"app\":42}", Refusal::kPayload, false},
      {"dorrit/room-1/events/Activate", "{\"seq\":\"x\"", Refusal::kPayload, false},
      {"dorrit/room-1/events/<b>", "{}", Refusal::kPayload, false},
      {"dorrit/room-1/dropped", "{\"dropped\":-3}", Refusal::kPayload, false},
      {"dorrit/room-1/bus", "anything at all", Refusal::kNone, false},
      {"dorrit/room-1/cmd/event", "{}", Refusal::kNone, false},
  };
  for (const Case& c : cases) {
    FleetModel model;
    Refusal why = Refusal::kNone;
    EXPECT_EQ(model.Apply(c.topic, c.payload, false, kT0, &why), c.changed) << c.topic.substr(0, 40);
    EXPECT_EQ(why, c.refusal) << c.topic.substr(0, 40) << " " << c.payload.substr(0, 40);
    EXPECT_EQ(model.Rooms().size(), c.changed ? 1u : 0u) << "junk made a room: " << c.topic.substr(0, 40);
    if (c.refusal != Refusal::kNone) {
      EXPECT_EQ(model.Refused().at(RefusalName(c.refusal)), 1u);
    }
  }
}

TEST(FleetMessages, TheFrontInEveryFormADeviceMayStillPublish) {
  struct Case {
    const char* payload;
    bool hasApp;
    const char* app;
  } cases[] = {
      {"{\"time\":\"2027-01-02T10:00:00.000Z\",\"app\":\"MeetingApp\"}", true, "MeetingApp"},
      {"{\"time\":\"2027-01-02T10:00:00.000Z\",\"app\":null}", false, ""},
      {"{\"app\":\"Business_ChromeApp\"}", true, "ChromeApp"},
      {"none", false, ""},
      {"MeetingApp", true, "MeetingApp"},
      {"Business_ProjectorApp\n", true, "ProjectorApp"},
  };
  for (const auto& c : cases) {
    FrontReport f;
    ASSERT_TRUE(ParseFront(c.payload, &f)) << c.payload;
    EXPECT_EQ(f.hasApp, c.hasApp) << c.payload;
    EXPECT_EQ(f.app, c.app) << c.payload;
  }
  FrontReport f;
  ASSERT_TRUE(ParseFront("{\"time\":\"2027-01-02T10:00:00.250Z\",\"app\":null}", &f));
  int64_t us = 0;
  ASSERT_TRUE(ParseIsoTime("2027-01-02T10:00:00.250Z", &us));
  EXPECT_EQ(f.timeUs, us);
  EXPECT_EQ(us, 1798884000250000LL);
  for (const char* bad : {"2027-13-02T10:00:00Z", "2027-01-02 10:00:00Z", "2027-01-02T10:00:00",
                          "2027-01-02T10:00:00.x1Z"})
    EXPECT_FALSE(ParseIsoTime(bad, &us)) << bad;

  StateReport s;
  ASSERT_TRUE(ParseState("{\"CurrentApp\":\"Business_MeetingApp\",\"MeetingStatus\":\"InUse\","
                         "\"Unknown\":\"x\",\"ProjectorStatus\":7,\"DisplayMode\":\"SingleScreen\"}",
                         &s));
  EXPECT_TRUE(s.hasCurrent);
  EXPECT_EQ(s.current, "MeetingApp");
  EXPECT_EQ(s.statuses.size(), 2u);  // the unknown key and the number are not kept
  EXPECT_EQ(s.statuses["MeetingStatus"], "InUse");
}

TEST(FleetModel, ARoomsLifeOnlineDecisionsGapsAndTheLastWill) {
  FleetModel m;
  // What the broker holds arrives retained first.
  ASSERT_TRUE(m.Apply("dorrit/room-1/online", "true", true, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-1/front", "{\"app\":\"HomepageApp\"}", true, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-1/state", "{\"MeetingStatus\":\"InUse\",\"ProjectorStatus\":\"UnUsed\"}", true, kT0));
  const Room& r = m.Rooms().at("room-1");
  EXPECT_EQ(r.online, 1);
  EXPECT_FALSE(r.sinceExact);
  EXPECT_TRUE(r.InMeeting());
  EXPECT_FALSE(r.Projecting());
  EXPECT_EQ(r.reconnections, 0u);

  // Decisions 1, 2, then 5: two missed; a restarted bridge's 1 is no gap.
  for (uint64_t seq : {1, 2, 5, 1}) {
    ASSERT_TRUE(m.Apply("dorrit/room-1/events/AppChanged",
                        "{\"seq\":" + std::to_string(seq) + ",\"to\":\"Business_ProjectorApp\"}",
                        false, kT0 + 1000));
  }
  EXPECT_EQ(r.decisions, 4u);
  EXPECT_EQ(r.missed, 2u);
  EXPECT_EQ(r.lastTo, "ProjectorApp");
  EXPECT_EQ(m.DecisionsByAction().at("AppChanged"), 4u);
  ASSERT_TRUE(m.Apply("dorrit/room-1/dropped", "{\"dropped\":7}", false, kT0 + 2000));
  ASSERT_TRUE(m.Apply("dorrit/room-1/dropped", "{\"dropped\":3}", false, kT0 + 3000));
  EXPECT_EQ(r.dropped, 10u);

  // The last will, then the bridge back: one reconnection, both in the timeline.
  ASSERT_TRUE(m.Apply("dorrit/room-1/online", "false", false, kT0 + 10000));
  EXPECT_EQ(r.online, 0);
  EXPECT_TRUE(r.sinceExact);
  EXPECT_EQ(r.since, kT0 + 10000);
  ASSERT_TRUE(m.Apply("dorrit/room-1/online", "true", false, kT0 + 20000));
  ASSERT_TRUE(m.Apply("dorrit/room-1/front", "{\"app\":null}", false, kT0 + 30000));
  EXPECT_EQ(r.reconnections, 1u);
  EXPECT_TRUE(r.frontKnown);
  EXPECT_EQ(r.front, "");
  const Json::Value t = m.Timeline("room-1", kT0 + 40000);
  ASSERT_EQ(t["entries"].size(), 5u);
  EXPECT_EQ(t["entries"][0]["kind"].asString(), "online");
  EXPECT_EQ(t["entries"][1]["app"].asString(), "HomepageApp");
  EXPECT_EQ(t["entries"][2]["kind"].asString(), "offline");
  EXPECT_TRUE(t["entries"][4]["app"].isNull());

  // An hour on, the old entries go, but the front the hour began with stays.
  m.Prune(kT0 + kHourUs + 35000);
  const Json::Value later = m.Timeline("room-1", kT0 + kHourUs + 35000);
  ASSERT_EQ(later["entries"].size(), 1u);
  EXPECT_EQ(later["entries"][0]["kind"].asString(), "front");
  EXPECT_EQ(m.RoomJson(r, kT0 + kHourUs)["per_minute"].asInt(), 0);
}

TEST(FleetModel, ForgottenRoomsGoAndTheRoomBoundHolds) {
  FleetModel m(2);
  const uint64_t before = m.Version();
  ASSERT_TRUE(m.Apply("dorrit/a/online", "false", true, kT0));
  ASSERT_TRUE(m.Apply("dorrit/a/front", "none", true, kT0));
  ASSERT_TRUE(m.Apply("dorrit/b/online", "true", true, kT0));
  Refusal why = Refusal::kNone;
  EXPECT_FALSE(m.Apply("dorrit/c/online", "true", true, kT0, &why));
  EXPECT_EQ(why, Refusal::kRooms);
  // Cleared topic by topic: the room goes with the last one.
  EXPECT_FALSE(m.Apply("dorrit/a/front", "", true, kT0));
  EXPECT_EQ(m.Rooms().count("a"), 1u);
  EXPECT_TRUE(m.Apply("dorrit/a/online", "", true, kT0));
  EXPECT_EQ(m.Rooms().count("a"), 0u);
  EXPECT_EQ(m.RemovedSince(before), std::vector<std::string>{"a"});
  EXPECT_TRUE(m.Apply("dorrit/c/online", "true", true, kT0));
}

TEST(FleetMetrics, TheTextFormatHoldsWithHostileRoomNames) {
  EXPECT_EQ(EscapeLabel("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  FleetModel m;
  const std::string evil = "r\"} 1\n#\\x";  // a newline cannot be in an id, the rest can
  ASSERT_FALSE(m.Apply("dorrit/" + evil + "/online", "true", false, kT0));
  const std::string quote = "r\"}_1\\x";
  ASSERT_TRUE(m.Apply("dorrit/" + quote + "/online", "true", false, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-2/online", "false", false, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-2/state", "{\"MeetingStatus\":\"InUse\"}", false, kT0));
  ASSERT_TRUE(m.Apply("dorrit/" + quote + "/state", "{\"MeetingStatus\":\"InUse\",\"ProjectorStatus\":\"InUse\"}", false, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-2/events/Activate", "{\"seq\":1}", false, kT0));
  ASSERT_TRUE(m.Apply("dorrit/room-2/dropped", "{\"dropped\":4}", false, kT0));
  m.SetBroker(true, kT0);
  const std::string text = RenderMetrics(m, kT0 + 2500000);
  // Every line a comment or one sample: name, optional labels with escaped
  // values, a number.
  const std::regex sample(
      R"(^[a-z_]+(\{[a-z_]+="([^"\\\n]|\\["\\n])*"(,[a-z_]+="([^"\\\n]|\\["\\n])*")*\})? -?[0-9.]+$)");
  std::istringstream in(text);
  std::string line;
  int samples = 0;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    EXPECT_TRUE(std::regex_match(line, sample)) << line;
    ++samples;
  }
  EXPECT_GT(samples, 10);
  for (const char* want :
       {"dorrit_fleet_rooms 2\n", "dorrit_fleet_rooms_online 1\n", "dorrit_fleet_rooms_in_meeting 1\n",
        "dorrit_fleet_rooms_projecting 1\n", "dorrit_fleet_decisions_total{action=\"Activate\"} 1\n",
        "dorrit_fleet_room_online{room=\"r\\\"}_1\\\\x\"} 1\n",
        "dorrit_fleet_room_dropped_events_total{room=\"room-2\"} 4\n",
        "dorrit_fleet_room_last_seen_seconds{room=\"room-2\"} 2.500\n",
        "dorrit_fleet_messages_refused_total{reason=\"device\"} 1\n",
        "dorrit_fleet_broker_connected 1\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

TEST(FleetSettings, ListenAddressesAndTheTokenOffLoopback) {
  struct Case {
    const char* text;
    bool ok, loopback;
  } cases[] = {{"127.0.0.1:8480", true, true}, {"localhost:0", true, true},
               {"127.1.2.3:1", true, true},    {"0.0.0.0:8480", true, false},
               {"10.0.0.5:80", true, false},   {"10.0.0.5", false, false},
               {"10.0.0:80", false, false},    {"256.0.0.1:80", false, false},
               {"host.example:80", false, false}, {"127.0.0.1:65536", false, false},
               {"127.0.0.1.5:80", false, false}};
  for (const auto& c : cases) {
    ListenAddress a;
    std::string error;
    EXPECT_EQ(ParseListen(c.text, &a, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a.loopback, c.loopback) << c.text;
    }
  }
  Settings s;
  s.broker = "mqtt://127.0.0.1:1883";
  std::string error;
  EXPECT_TRUE(Validate(s, &error)) << error;
  s.listen = "0.0.0.0:8480";
  EXPECT_FALSE(Validate(s, &error));
  EXPECT_NE(error.find("token"), std::string::npos);
  s.tokenFile = "/nonexistent";
  EXPECT_TRUE(Validate(s, &error)) << error;

  dorrit_test::TempDir dir;
  const std::string secret = "0123456789abcdef-secret";
  std::ofstream(dir.File("ok.token")) << "[Token]\ntoken=" << secret << "\n";
  std::ofstream(dir.File("brief.token")) << "[Token]\ntoken=tiny1\n";
  std::string token;
  EXPECT_TRUE(ReadToken(dir.File("ok.token"), &token, &error)) << error;
  EXPECT_EQ(token, secret);
  EXPECT_FALSE(ReadToken(dir.File("brief.token"), &token, &error));
  EXPECT_EQ(error.find("tiny1"), std::string::npos) << "the reason holds the token: " << error;
  EXPECT_FALSE(ReadToken(dir.File("none.token"), &token, &error));
}

// The broker is asked at CONNECT to send no packet much past what the fleet
// reads: a message of the largest payload kept still fits, with its topic.
TEST(FleetSettings, TheBrokerSendsNothingFarPastThePayloadBound) {
  Settings s;
  s.broker = "mqtt://127.0.0.1:1883";
  dorrit_bridge::MqttOptions m;
  std::string error;
  ASSERT_TRUE(MqttOptionsFor(s, "fleet-test", &m, &error)) << error;
  const std::string topic = "dorrit/" + std::string(kMaxDeviceId, 'd') + "/events/" +
                            std::string(kMaxName, 'a');
  EXPECT_GE(m.maxPacketBytes, kMaxPayload + topic.size() + 16);
  EXPECT_LE(m.maxPacketBytes, kMaxPayload + (16u << 10));
}

// The HTTP side on a real socket, with a token as off loopback.
class FleetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    o.token = kToken;
    o.maxStreams = 2;
    std::string error;
    ASSERT_TRUE(server_.Start(o, &error)) << error;
    std::deque<BrokerMessage> batch = {{"dorrit/room-<1>/online", "true", true},
                                       {"dorrit/room-<1>/front", "{\"app\":\"MeetingApp\"}", true}};
    hub_.Apply(batch, NowMicros());
  }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", server_.Port());
    c.set_read_timeout(10, 0);
    return c;
  }
  static constexpr const char* kToken = "test-token-0123456789";
  FleetHub hub_{100};
  FleetServer server_{hub_};
};

TEST_F(FleetServerTest, EveryRequestNeedsTheTokenAndNothingButReadingIsServed) {
  auto c = Client();
  for (const char* path : {"/", "/fleet.js", "/metrics", "/api/rooms", "/events"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 401) << path;
  }
  auto wrong = c.Get("/metrics", {{"Authorization", "Bearer test-token-0123456788"}});
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  const httplib::Headers bearer = {{"Authorization", std::string("Bearer ") + kToken}};
  auto metrics = c.Get("/metrics", bearer);
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  EXPECT_NE(metrics->body.find("dorrit_fleet_room_online{room=\"room-<1>\"} 1"), std::string::npos);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    httplib::Request req;
    req.method = method;
    req.path = "/api/rooms";
    req.headers = bearer;
    auto res = c.send(req);
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->status, 405) << method;
  }
  // The page's first visit with ?token= leaves a cookie for its own requests
  // and sends the browser on to the address without the token.
  auto first = c.Get((std::string("/?token=") + kToken).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  auto page = c.Get("/", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page names another site";
  EXPECT_EQ(page->body.find("https://"), std::string::npos) << "the page names another site";
  auto rooms = c.Get("/api/rooms", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(rooms);
  EXPECT_EQ(rooms->status, 200);
  EXPECT_NE(rooms->body.find("\"id\":\"room-<1>\""), std::string::npos);
  auto none = c.Get("/api/timeline?room=nobody", bearer);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  auto timeline = c.Get("/api/timeline?room=room-%3C1%3E", bearer);
  ASSERT_TRUE(timeline);
  EXPECT_EQ(timeline->status, 200);
  EXPECT_NE(timeline->body.find("MeetingApp"), std::string::npos);
}

TEST_F(FleetServerTest, TheLiveStreamSendsTheSnapshotThenTheChangedRoom) {
  auto c = Client();
  std::mutex mutex;
  std::condition_variable cv;
  std::string got;
  bool applied = false;
  std::thread reader([&] {
    c.Get("/events", {{"Authorization", std::string("Bearer ") + kToken}},
          [&](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            got.append(data, n);
            cv.notify_all();
            return got.find("event: rooms") == std::string::npos;
          });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                            [&] { return got.find("event: snapshot") != std::string::npos; }));
  }
  std::deque<BrokerMessage> change = {{"dorrit/room-<1>/online", "false", false}};
  hub_.Apply(change, NowMicros());
  applied = true;
  {
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20),
                            [&] { return got.find("event: rooms") != std::string::npos; }));
  }
  reader.join();
  EXPECT_TRUE(applied);
  const size_t at = got.find("event: rooms");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(got.find("\"online\":false", at), std::string::npos) << got.substr(at);
}

}  // namespace
}  // namespace dorrit_fleet
