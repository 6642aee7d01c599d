// The real dorrit-router binary against raw bus clients over loopback.
#include "router/RouterFixture.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace dorrit_test {
namespace {

using TavrinBoard::wire::MakeFrame;

// ---------------------------------------------------------------------------
// The router process.

class RouterTest : public RouterFixture {
 protected:
  void SetUp() override {
    addressFile_ = dir_.File("router.addr");
    std::vector<std::string> args = {"--listen", "tcp://127.0.0.1:0", "--address-file",
                                      addressFile_, "--watch-stdin"};
    for (const auto& a : ExtraArgs()) args.push_back(a);
    ASSERT_NO_FATAL_FAILURE(StartRouter(args));
  }

  virtual std::vector<std::string> ExtraArgs() const { return {}; }

  // Drop lines after the first of a second are summed up in lines
  // "N more packages dropped for [NAME] in the last second": lines with
  // `text` and the sums together.
  int Drops(const std::string& text) {
    int n = router_.Count(text);
    for (const auto& line : router_.Lines()) {
      const size_t at = line.find(" more packages dropped for ");
      if (at != std::string::npos) n += std::stoi(line.substr(0, at));
    }
    return n;
  }

  std::string addressFile_;
};

TEST_F(RouterTest, ListensAndWritesTheAddressFile) {
  ASSERT_EQ(address_.rfind("tcp://127.0.0.1:", 0), 0u) << address_;
  EXPECT_GT(std::stoi(address_.substr(16)), 0);
  EXPECT_EQ(router_.Lines().front(), "listening on " + address_);

  std::ifstream file(addressFile_, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, address_ + "\n");
}

TEST_F(RouterTest, RoutesByReceiverName) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");

  Json::Value event = MakeRequest("Business_A", "Business_B", "Event", "SEQ200001");
  event["Parameter"]["Action"] = "StateChanged";
  a->SendPackage(event);
  Json::Value got;
  ASSERT_TRUE(b->WaitSequence("SEQ200001", &got));
  EXPECT_EQ(CompactJson(got), CompactJson(event));  // forwarded unchanged

  // The answer goes back by its Receiver.
  Json::Value response = event;
  response["MsgType"] = "Response";
  response["Sender"] = "Business_B";
  response["Receiver"] = "Business_A";
  b->SendPackage(response);
  ASSERT_TRUE(a->WaitSequence("SEQ200001", &got));
  EXPECT_EQ(got["MsgType"].asString(), "Response");

  // An unknown receiver is dropped and logged; routing goes on.
  a->SendPackage(MakeRequest("Business_A", "Business_Nobody", "Event", "SEQ200002"));
  EXPECT_TRUE(router_.WaitLine("no connection named [Business_Nobody]"));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ200003"));
  EXPECT_TRUE(b->WaitSequence("SEQ200003"));
  Sync(*a, "Business_A");
  EXPECT_EQ(a->CountSequence("SEQ200002"), 0);
  EXPECT_EQ(b->CountSequence("SEQ200002"), 0);
}

// A sender that asks hears at once that its package was dropped; one that
// does not ask hears nothing, as before.
TEST_F(RouterTest, AnswersADroppedRequestWhenAsked) {
  auto a = Client("Business_A");
  auto monitor = Client("MonitorBus");
  Json::Value query = MakeRequest("Business_A", "Business_ChromeApp", "Query", "SEQ210001", true);
  query["ReportUndelivered"] = true;
  a->SendPackage(query);
  Json::Value answer;
  ASSERT_TRUE(a->WaitSequence("SEQ210001", &answer));
  EXPECT_EQ(answer["MsgType"].asString(), "Response");
  EXPECT_EQ(answer["Sender"].asString(), "Platform");
  EXPECT_EQ(answer["Result"].asString(), "Failure");
  EXPECT_EQ(answer["ErrCode"].asString(), "997");
  EXPECT_EQ(answer["Undelivered"].asString(), "Business_ChromeApp");
  EXPECT_EQ(answer["ErrMsg"].asString(), "no connection named [Business_ChromeApp]");
  // The monitor sees the request and the answer.
  EXPECT_TRUE(WaitUntil([&] { return monitor->CountSequence("SEQ210001") == 2; }));

  // No Receiver at all: answered too.
  Json::Value nobody = MakeRequest("Business_A", "", "Event", "SEQ210002");
  nobody["ReportUndelivered"] = 1;
  a->SendPackage(nobody);
  ASSERT_TRUE(a->WaitSequence("SEQ210002", &answer));
  EXPECT_EQ(answer["ErrCode"].asString(), "997");

  // Not asked: dropped with a line only.
  a->SendPackage(MakeRequest("Business_A", "Business_ChromeApp", "Query", "SEQ210003", true));
  Sync(*a, "Business_A");
  EXPECT_EQ(a->CountSequence("SEQ210003"), 0);
}

TEST_F(RouterTest, AllGoesToEveryOtherRegisteredConnection) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto c = Client("Business_C");
  RawClient unregistered;
  ASSERT_TRUE(unregistered.Connect(address_));

  a->SendPackage(MakeRequest("Business_A", "All", "Event", "SEQ300001"));
  EXPECT_TRUE(b->WaitSequence("SEQ300001"));
  EXPECT_TRUE(c->WaitSequence("SEQ300001"));

  Sync(*a, "Business_A");
  EXPECT_EQ(a->CountSequence("SEQ300001"), 0);  // not back to the sender
  EXPECT_EQ(unregistered.Received().size(), 0u);
}

TEST_F(RouterTest, MonitorsGetOneCopyOfEveryPackage) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto monitor = Client("MonitorBus");

  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ400001"));
  a->SendPackage(MakeRequest("Business_A", "All", "Event", "SEQ400002"));
  a->SendPackage(MakeRequest("Business_A", "Business_Nobody", "Event", "SEQ400003"));
  a->SendPackage(MakeRequest("Business_A", "Platform", "Ability", "SEQ400004", true));
  a->SendPackage(MakeRequest("Business_A", "MonitorBus", "Query", "SEQ400005"));

  // The Platform request and its answer: two frames with that Sequence.
  Json::Value answer;
  ASSERT_TRUE(monitor->WaitFor(
      [](const Json::Value& v) {
        return v.get("Sequence", "").asString() == "SEQ400004" &&
               v.get("MsgType", "").asString() == "Response";
      },
      &answer));
  EXPECT_EQ(answer["Result"].asString(), "Success");
  ASSERT_TRUE(monitor->WaitSequence("SEQ400005"));
  EXPECT_EQ(monitor->CountSequence("SEQ400001"), 1);
  EXPECT_EQ(monitor->CountSequence("SEQ400002"), 1);  // once, though also a receiver of "All"
  EXPECT_EQ(monitor->CountSequence("SEQ400003"), 1);  // even when nobody else gets it
  EXPECT_EQ(monitor->CountSequence("SEQ400004"), 2);
  EXPECT_EQ(monitor->CountSequence("SEQ400005"), 1);  // addressed to it: still one copy

  // What the monitor sends itself does not come back to it.
  monitor->SendPackage(MakeRequest("MonitorBus", "Business_B", "Event", "SEQ400006"));
  EXPECT_TRUE(b->WaitSequence("SEQ400006"));
  Sync(*monitor, "MonitorBus");
  EXPECT_EQ(monitor->CountSequence("SEQ400006"), 0);
}

TEST_F(RouterTest, LaterRegistrationTakesOverTheName) {
  auto a = Client("Business_A");
  auto first = Client("Business_B");
  auto second = Client("Business_B");
  EXPECT_TRUE(router_.WaitLine("takes over [Business_B]"));

  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ500001"));
  EXPECT_TRUE(second->WaitSequence("SEQ500001"));

  // The old connection going away leaves the name with the new one.
  first->Close();
  EXPECT_TRUE(router_.WaitLine("peer closed"));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ500002"));
  EXPECT_TRUE(second->WaitSequence("SEQ500002"));
  EXPECT_EQ(first->CountSequence("SEQ500001"), 0);
}

// A name taken over goes back to the connection that held it before, once
// the taker goes; until then the old connection's packages are dropped as
// unregistered, and registering the name again takes it back.
TEST_F(RouterTest, TakenNameGoesBackWhenTheTakerGoes) {
  auto a = Client("Business_A");
  auto first = Client("Business_B");
  auto second = Client("Business_B");
  ASSERT_TRUE(router_.WaitLine("takes over [Business_B]"));

  // The old connection now has no name: what it sends is dropped.
  first->SendPackage(MakeRequest("Business_B", "Business_A", "Event", "SEQ510001"));
  EXPECT_TRUE(router_.WaitLine("package before registration, dropped"));

  second->Close();
  ASSERT_TRUE(router_.WaitLine("gets [Business_B] back"));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ510002"));
  EXPECT_TRUE(first->WaitSequence("SEQ510002"));
  first->SendPackage(MakeRequest("Business_B", "Business_A", "Event", "SEQ510003"));
  EXPECT_TRUE(a->WaitSequence("SEQ510003"));
  EXPECT_EQ(a->CountSequence("SEQ510001"), 0);

  // Taken again, then taken back by registering again: the taker is the
  // one left without a name, and gets it back when first goes.
  auto third = Client("Business_B");
  const int takeovers = router_.Count("takes over [Business_B]");
  first->Register("Business_B");
  ASSERT_TRUE(router_.WaitCount("takes over [Business_B]", takeovers + 1));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ510004"));
  EXPECT_TRUE(first->WaitSequence("SEQ510004"));
  first->Close();
  ASSERT_TRUE(router_.WaitCount("gets [Business_B] back", 2));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ510005"));
  EXPECT_TRUE(third->WaitSequence("SEQ510005"));
  EXPECT_EQ(third->CountSequence("SEQ510004"), 0);

  // A connection that took another name since does not get this one back.
  auto fourth = Client("Business_B");
  third->Register("Business_C");
  ASSERT_TRUE(router_.WaitLine("registered as [Business_C]"));
  fourth->Close();
  ASSERT_TRUE(router_.WaitLine("[Business_B] closed"));
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ510006"));
  EXPECT_TRUE(router_.WaitLine("no connection named [Business_B]"));
  EXPECT_EQ(router_.Count("gets [Business_B] back"), 2);
}

// A name that leaves its connection is told to every monitor, as the
// router's "NameOwnerChanged" event: taken over, given back when the taker
// closes, given up by renaming, gone when its connection closes.
TEST_F(RouterTest, MonitorsHearWhenANameLeaves) {
  auto monitor = Client("MonitorBus");
  auto first = Client("Business_B");
  auto second = Client("Business_B");
  auto renamer = Client("Business_R");
  renamer->Register("Business_S");
  ASSERT_TRUE(router_.WaitLine("registered as [Business_S]"));
  second->Close();
  ASSERT_TRUE(router_.WaitLine("gets [Business_B] back"));
  first->Close();

  std::vector<Json::Value> notices;
  auto isNotice = [](const Json::Value& v) {
    return v.get("Sender", "").asString() == "Platform" &&
           v["Parameter"].get("Action", "").asString() == "NameOwnerChanged";
  };
  ASSERT_TRUE(monitor->RunUntil([&] {
    notices.clear();
    for (const auto& v : monitor->Received())
      if (isNotice(v)) notices.push_back(v["Parameter"]["Parameter"]);
    return notices.size() >= 4;
  })) << notices.size() << " notices";
  ASSERT_EQ(notices.size(), 4u);
  for (const auto& v : monitor->Received())
    if (isNotice(v)) {
      EXPECT_EQ(v["Receiver"].asString(), "MonitorBus");
      EXPECT_FALSE(v.get("NeedResponse", false).asBool());
    }
  const int firstId = notices[0]["Connection"].asInt(), secondId = notices[0]["NewConnection"].asInt();
  EXPECT_EQ(notices[0]["Name"].asString(), "Business_B");
  EXPECT_EQ(notices[0]["Change"].asString(), "taken over");
  EXPECT_NE(firstId, secondId);
  EXPECT_EQ(notices[0]["Peer"].asString().rfind("127.0.0.1:", 0), 0u) << notices[0];

  EXPECT_EQ(notices[1]["Name"].asString(), "Business_R");
  EXPECT_EQ(notices[1]["Change"].asString(), "renamed");
  EXPECT_EQ(notices[1]["RenamedTo"].asString(), "Business_S");
  EXPECT_FALSE(notices[1].isMember("NewConnection"));

  EXPECT_EQ(notices[2]["Name"].asString(), "Business_B");
  EXPECT_EQ(notices[2]["Change"].asString(), "left");
  EXPECT_EQ(notices[2]["Connection"].asInt(), secondId);
  EXPECT_EQ(notices[2]["Why"].asString(), "peer closed");
  EXPECT_EQ(notices[2]["NewConnection"].asInt(), firstId) << "given back";

  EXPECT_EQ(notices[3]["Name"].asString(), "Business_B");
  EXPECT_EQ(notices[3]["Change"].asString(), "left");
  EXPECT_EQ(notices[3]["Connection"].asInt(), firstId);
  EXPECT_FALSE(notices[3].isMember("NewConnection")) << "nobody holds it now";
}

// What a package with no usable Receiver becomes: dropped with a line, as
// one to an unknown name; never sent to the other connections.
TEST_F(RouterTest, PackagesWithoutReceiverAreDropped) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto monitor = Client("MonitorBus");
  const std::vector<std::string> payloads = {
      "{}",
      "{\"a\":\"b\"}#",
      "{\"id\":0,}",
      R"({"Sender":"Business_A","MsgType":"Request","ReqType":"Event","Sequence":"SEQ310001"})",
      R"({"Sender":"Business_A","Receiver":"","ReqType":"Event","Sequence":"SEQ310002"})",
      R"({"Sender":"Business_A","Receiver":7,"ReqType":"Event","Sequence":"SEQ310003"})",
      R"({"Sender":"Business_A","Receiver":null,"ReqType":"Event","Sequence":"SEQ310004"})",
  };
  int dropped = 0;
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload);
    a->SendRaw(MakeFrame(payload));
    ++dropped;
    EXPECT_TRUE(WaitUntil([&] {
      return Drops("names no Receiver, dropped") +
                 router_.Count("payload is not a JSON object") >=
             dropped;
    }));
  }
  // A package that follows is routed as before, and comes after all of them.
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ310009"));
  Json::Value got;
  ASSERT_TRUE(b->WaitSequence("SEQ310009"));
  EXPECT_EQ(b->Received().size(), 1u) << "a package without Receiver reached another connection";
  EXPECT_GE(router_.Count("[Business_A]: package names no Receiver, dropped"), 1);
  EXPECT_TRUE(WaitUntil([&] { return Drops("package names no Receiver, dropped") >= 4; }));
  // The monitor still sees the packages that were read as objects.
  ASSERT_TRUE(monitor->WaitSequence("SEQ310009"));
  EXPECT_EQ(monitor->CountSequence("SEQ310002"), 1);
}

struct PlatformCase {
  const char* name;
  const char* reqType;
  const char* msgType;
  const char* needResponse;  // JSON text of the member ("" = left out)
  bool answered;
  bool printed;
};

class RouterPlatformTest : public RouterTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(RouterPlatformTest, AnswersWhenAsked) {
  const PlatformCase& c = GetParam();
  auto a = Client("Business_A");
  Json::Value request = MakeRequest("Business_A", "Platform", c.reqType, "SEQ600001");
  request.removeMember("NeedResponse");
  if (*c.needResponse) {
    Json::Value flag;
    ASSERT_TRUE(TavrinBoard::wire::ParseJson(c.needResponse, &flag, nullptr));
    request["NeedResponse"] = flag;
  }
  request["MsgType"] = c.msgType;
  request["Parameter"]["Actions"]["Platform"]["Action"] = "WebSocketConnCng";
  a->SendPackage(request);
  Sync(*a, "Business_A");
  // The router handles packages in order: once it has logged its answer to
  // the synchronisation, every line about the request is out too.
  ASSERT_TRUE(router_.WaitLine("seq=SYNC1 Success"));

  Json::Value answer;
  ASSERT_EQ(a->WaitFor([](const Json::Value& v) { return v["Sequence"] == "SEQ600001"; }, &answer,
                       std::chrono::milliseconds(0)),
            c.answered);
  if (c.answered) {
    EXPECT_EQ(answer["MsgType"].asString(), "Response");
    EXPECT_EQ(answer["Result"].asString(), "Success");
    EXPECT_EQ(answer["Sender"].asString(), "Platform");
    EXPECT_EQ(answer["Receiver"].asString(), "Business_A");
    EXPECT_EQ(answer["ReqType"].asString(), c.reqType);
    EXPECT_EQ(answer["SessionId"], request["SessionId"]);
  }
  const std::string printed = "capability call: " + CompactJson(request);
  EXPECT_EQ(router_.Count(printed), c.printed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterPlatformTest,
    ::testing::Values(
        PlatformCase{"ability_answered", "Ability", "Request", "true", true, true},
        PlatformCase{"ability_not_asked", "Ability", "Request", "false", false, true},
        PlatformCase{"ability_flag_one", "Ability", "Request", "1", true, true},
        PlatformCase{"ability_flag_zero", "Ability", "Request", "0", false, true},
        PlatformCase{"ability_flag_text", "Ability", "Request", "\"true\"", false, true},
        PlatformCase{"ability_flag_missing", "Ability", "Request", "", false, true},
        PlatformCase{"registration_asked", "RegTrace", "Request", "true", true, false},
        PlatformCase{"query_asked", "Query", "Request", "true", true, false},
        PlatformCase{"query_flag_fraction", "Query", "Request", "0.5", true, false},
        PlatformCase{"response_never_answered", "Event", "Response", "true", false, false}),
    [](const ::testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

// "Who is on the bus": the router's own list of registered connections.
TEST_F(RouterTest, ListsRegisteredConnections) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  RawClient unregistered;
  ASSERT_TRUE(unregistered.Connect(address_));
  for (int i = 0; i < 3; ++i)
    a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ80000" + std::to_string(i)));
  ASSERT_TRUE(b->WaitSequence("SEQ800002"));
  auto asking = Client("dorrit-bus-123456");

  Json::Value query = MakeRequest("dorrit-bus-123456", "Platform", "Query", "SEQ800009", true);
  query["Parameter"]["Connections"] = "";
  asking->SendPackage(query);
  Json::Value answer;
  ASSERT_TRUE(asking->WaitSequence("SEQ800009", &answer));
  EXPECT_EQ(answer["Result"].asString(), "Success");
  const Json::Value& list = answer["Parameter"]["Connections"];
  ASSERT_TRUE(list.isArray()) << CompactJson(answer);
  // By name; neither the asking connection nor an unregistered one.
  ASSERT_EQ(list.size(), 2u) << CompactJson(list);
  EXPECT_EQ(list[0]["Name"].asString(), "Business_A");
  EXPECT_EQ(list[1]["Name"].asString(), "Business_B");
  EXPECT_EQ(list[0]["PackagesIn"].asUInt64(), 4u);   // the registration and three events
  EXPECT_EQ(list[0]["PackagesOut"].asUInt64(), 0u);
  EXPECT_EQ(list[1]["PackagesIn"].asUInt64(), 1u);
  EXPECT_EQ(list[1]["PackagesOut"].asUInt64(), 3u);
  for (const auto& entry : list) {
    EXPECT_GT(entry["Connection"].asInt(), 0);
    EXPECT_EQ(entry["Peer"].asString().rfind("127.0.0.1:", 0), 0u);
    const std::string since = entry["Since"].asString();
    ASSERT_EQ(since.size(), 24u) << since;  // YYYY-MM-DDTHH:MM:SS.mmmZ
    EXPECT_EQ(since[10], 'T');
    EXPECT_EQ(since.back(), 'Z');
    EXPECT_GT(entry["SinceUs"].asInt64(), 0);
  }
  // A plain query to the router is answered without a list.
  asking->SendPackage(MakeRequest("dorrit-bus-123456", "Platform", "Query", "SEQ800010", true));
  ASSERT_TRUE(asking->WaitSequence("SEQ800010", &answer));
  EXPECT_FALSE(answer["Parameter"].isMember("Connections"));
}

TEST_F(RouterTest, SurvivesGarbageAndVanishingPeers) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");

  // Stray bytes, a payload that is not JSON, a nine-digit header and an
  // empty frame, then a good frame in the same write; then a header longer
  // than any frame may be, which holds nothing back.
  const std::string good = CompactJson(MakeRequest("Business_A", "Business_B", "Event", "SEQ700001"));
  a->SendRaw("xyz\n5\nnope!\n123456789\n\n0\n" + MakeFrame(good));
  EXPECT_TRUE(b->WaitSequence("SEQ700001"));
  EXPECT_TRUE(router_.WaitLine("discarded 3 bytes: xyz"));
  EXPECT_TRUE(router_.WaitLine("payload is not a JSON object"));
  EXPECT_TRUE(router_.WaitLine("discarded 10 bytes: \\n123456789"));
  a->SendRaw("\n99999999\n" +
             MakeFrame(CompactJson(MakeRequest("Business_A", "Business_B", "Event", "SEQ700004"))));
  EXPECT_TRUE(b->WaitSequence("SEQ700004"));
  EXPECT_TRUE(router_.WaitLine("discarded 10 bytes: \\n99999999\\n"));

  // Packages from a connection that never registered are dropped.
  RawClient stranger;
  ASSERT_TRUE(stranger.Connect(address_));
  stranger.SendPackage(MakeRequest("Business_X", "Business_B", "Event", "SEQ700002"));
  EXPECT_TRUE(router_.WaitLine("package before registration"));

  // A peer that vanishes in the middle of a frame.
  {
    RawClient vanishing;
    ASSERT_TRUE(vanishing.Connect(address_));
    vanishing.SendRaw(MakeFrame(CompactJson(MakeRequest("Business_V", "Platform", "RegTrace", "SEQ7")))
                      + "\n500\n{\"Sender\":");
    EXPECT_TRUE(router_.WaitLine("registered as [Business_V]"));
  }
  EXPECT_TRUE(router_.WaitLine("[Business_V] closed"));

  // A frame split at every point still arrives whole.
  const std::string frame = MakeFrame(CompactJson(MakeRequest("Business_A", "Business_B", "Event", "SEQ700003")));
  for (size_t cut = 1; cut < frame.size(); cut += 7) {
    a->SendRaw(frame.substr(0, cut));
    a->SendRaw(frame.substr(cut));
  }
  const int expected = static_cast<int>((frame.size() - 2) / 7 + 1);
  EXPECT_TRUE(WaitUntil([&] { return b->CountSequence("SEQ700003") == expected; }));

  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ700004"));
  EXPECT_TRUE(b->WaitSequence("SEQ700004"));
  EXPECT_EQ(b->CountSequence("SEQ700002"), 0);
  EXPECT_TRUE(router_.Running());
}

// Flow control: a target that falls behind holds the senders that feed it
// while it drains, and is closed when it drains nothing for the stall time.
class RouterFlowTest : public RouterTest {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--high-water", "65536", "--stall-ms", stallMs_};
  }

  // Sends `count` events of about 8 KB from `from` on its own thread, to
  // `to` and, every fourth, to `also` when given: Sequences "F000000"...
  void Flood(std::unique_ptr<RawClient>& from, const std::string& to, int count,
             const std::string& also = "") {
    RawClient* client = from.get();
    flooder_ = std::thread([this, client, to, count, also] {
      Json::Value event = MakeRequest("Business_F", to, "Event", "");
      event["Parameter"]["Filler"] = std::string(8000, 'x');
      for (int i = 0; i < count && client->IsOpen(); ++i) {
        char seq[16];
        std::snprintf(seq, sizeof seq, "F%06d", i);
        event["Sequence"] = seq;
        event["Receiver"] = (!also.empty() && i % 4 == 3) ? also : to;
        client->SendPackage(event);
      }
      sent_ = true;
    });
  }

  // Joins the flooder; a router that holds it for ever is ended first.
  void JoinFlooder() {
    if (!flooder_.joinable()) return;
    if (!WaitUntil([&] { return sent_.load(); }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "the flooder never finished";
      router_.Kill();
    }
    flooder_.join();
  }

  void TearDown() override {
    JoinFlooder();
    RouterTest::TearDown();
  }

  // Reads on `client` until `n` frames arrived in all; checks their order.
  static bool ReadInOrder(RawClient& client, int n, int* got, const std::string& prefix,
                          const std::function<bool()>& stopEarly = nullptr) {
    bool ordered = true;
    client.RunUntil(
        [&] {
          for (const auto& seq : client.TakeSequences()) {
            if (seq.compare(0, prefix.size(), prefix) != 0) continue;
            char expected[16];
            std::snprintf(expected, sizeof expected, "F%06d", *got);
            if (seq != expected && prefix == "F") ordered = false;
            ++*got;
          }
          return *got >= n || (stopEarly && stopEarly()) || !client.IsOpen();
        },
        std::chrono::seconds(60));
    return ordered;
  }

  std::string stallMs_ = "60000";
  std::thread flooder_;
  std::atomic<bool> sent_{false};
};

TEST_F(RouterFlowTest, ReadingTargetIsHeldUpNotDropped) {
  auto target = Client("Business_T");
  auto flooder = Client("Business_F");
  constexpr int kFrames = 1500;  // about 12 MB against a 64 KiB mark
  Flood(flooder, "Business_T", kFrames);

  // The target reads in bursts: nothing until the router says it is behind,
  // then until it has caught up; three times, then everything.
  int got = 0;
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(router_.WaitCount("[Business_T] is behind", round, std::chrono::seconds(60)));
    EXPECT_TRUE(ReadInOrder(*target, kFrames, &got, "F",
                            [&] { return router_.Count("[Business_T] caught up") >= round; }));
  }
  EXPECT_TRUE(ReadInOrder(*target, kFrames, &got, "F"));
  EXPECT_EQ(got, kFrames);
  JoinFlooder();
  EXPECT_EQ(router_.Count("closed"), 0) << "a connection that reads or waits was closed";
  EXPECT_TRUE(target->IsOpen());
  EXPECT_TRUE(flooder->IsOpen());
  // What the router kept unsent stayed near the mark (one read's frames above it).
  for (const auto& line : router_.Lines()) {
    const size_t at = line.find("is behind (");
    if (at == std::string::npos) continue;
    EXPECT_LT(std::stoul(line.substr(at + 11)), 65536u + 64u * 1024u) << line;
  }
}

// Answers to a reader that reads nothing wait in its own queue: their
// sender is never held for them, and past the queue's bound the reader alone
// is closed, with a line that names it and why.
class RouterSlowReaderTest : public RouterFlowTest {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--high-water", "65536", "--queue-bytes", "262144", "--write-deadline-ms", "60000"};
  }
};

TEST_F(RouterSlowReaderTest, SlowReaderIsClosedAloneAndItsAnswererGoesOn) {
  auto slow = Client("Business_S");  // never reads
  auto answerer = Client("Business_E");
  auto other = Client("Business_O");
  RawClient* client = answerer.get();
  flooder_ = std::thread([this, client] {
    Json::Value answer = MakeRequest("Business_E", "Business_S", "Query", "");
    answer["MsgType"] = "Response";
    answer["Parameter"]["Filler"] = std::string(8000, 'x');
    for (int i = 0; i < 400 && client->IsOpen(); ++i) {
      answer["Sequence"] = "A" + std::to_string(i);
      client->SendPackage(answer);
    }
    sent_ = true;
  });
  ASSERT_TRUE(router_.WaitLine("[Business_S] closed: reads too slowly", nullptr,
                               std::chrono::seconds(60)));
  EXPECT_TRUE(slow->WaitClosed());
  JoinFlooder();
  // The answerer was never held, and goes on.
  answerer->SendPackage(MakeRequest("Business_E", "Business_O", "Event", "SEQ920001"));
  EXPECT_TRUE(other->WaitSequence("SEQ920001"));
  EXPECT_EQ(router_.Count("[Business_E] closed"), 0);
  EXPECT_EQ(router_.Count("[Business_E] is behind"), 0);
}

// A monitor that reads nothing holds nobody: the flood to a reader passes
// at the reader's pace; the monitor loses copies, is not closed, and once
// it reads it hears how many it lost.
TEST_F(RouterFlowTest, PausedMonitorHoldsNobodyAndHearsWhatItLost) {
  auto monitor = Client("MonitorPaused");  // reads nothing until the end
  auto target = Client("Business_T");
  auto flooder = Client("Business_F");
  constexpr int kFrames = 1500;  // about 12 MB against a 64 KiB mark
  Flood(flooder, "Business_T", kFrames);
  int got = 0;
  EXPECT_TRUE(ReadInOrder(*target, kFrames, &got, "F"));
  EXPECT_EQ(got, kFrames);
  JoinFlooder();
  EXPECT_EQ(router_.Count("closed"), 0) << "nobody is closed for a paused monitor";
  Json::Value notice;
  ASSERT_TRUE(monitor->WaitFor(
      [](const Json::Value& v) { return v["Parameter"]["Action"] == "CopiesLost"; }, &notice));
  EXPECT_EQ(notice["Sender"].asString(), "Platform");
  EXPECT_EQ(notice["Receiver"].asString(), "MonitorPaused");
  EXPECT_GT(notice["Parameter"]["Count"].asUInt64(), 0u);
  EXPECT_LT(notice["Parameter"]["Count"].asUInt64(), static_cast<uint64_t>(kFrames));
  EXPECT_TRUE(router_.WaitLine("[MonitorPaused] lost "));
}

class RouterStallTest : public RouterFlowTest {
 protected:
  RouterStallTest() { stallMs_ = "300"; }
};

TEST_F(RouterStallTest, StuckTargetIsClosedAndTheOthersFlow) {
  auto stuck = Client("Business_S");  // never reads
  auto reader = Client("Business_R");
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto flooder = Client("Business_F");
  constexpr int kFrames = 1500;
  Flood(flooder, "Business_S", kFrames, "Business_R");

  // Connections that do not feed the stuck one are not held meanwhile.
  ASSERT_TRUE(router_.WaitLine("[Business_S] is behind", nullptr, std::chrono::seconds(60)));
  for (int i = 0; i < 5; ++i) {
    const std::string seq = "SEQ90000" + std::to_string(i);
    a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", seq));
    EXPECT_TRUE(b->WaitSequence(seq));
  }
  Sync(*a, "Business_A");

  ASSERT_TRUE(router_.WaitLine("[Business_S] closed: drains nothing for 300 ms", nullptr,
                               std::chrono::seconds(60)));
  EXPECT_TRUE(stuck->WaitClosed());
  // The flooder goes on: the reader gets every frame meant for it, in order.
  int got = 0;
  ReadInOrder(*reader, kFrames / 4, &got, "F");
  EXPECT_EQ(got, kFrames / 4);
  JoinFlooder();
  EXPECT_EQ(router_.Count("[Business_F] closed"), 0);
  EXPECT_EQ(router_.Count("[Business_R] closed"), 0);
  EXPECT_TRUE(router_.WaitLine("no connection named [Business_S]"));
}

// A sender that reads nothing of what it is answered is one more stuck
// target: closed, while everyone else goes on.
TEST_F(RouterStallTest, SenderThatReadsNothingIsClosed) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto flooder = Client("Business_F");
  RawClient* client = flooder.get();
  flooder_ = std::thread([this, client] {
    Json::Value query = MakeRequest("Business_F", "Platform", "Query", "Q", true);
    query["Parameter"]["Filler"] = std::string(4000, 'y');
    for (int i = 0; i < 5000 && client->IsOpen(); ++i) client->SendPackage(query);
    sent_ = true;
  });
  ASSERT_TRUE(router_.WaitLine("[Business_F] closed: drains nothing", nullptr,
                               std::chrono::seconds(60)));
  JoinFlooder();
  a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ910001"));
  EXPECT_TRUE(b->WaitSequence("SEQ910001"));
}

// A connection that the router held is not blamed for what it did not read
// meanwhile: P answers F, F reads nothing, so P is held; P, whose answers
// cannot go out, stops reading too and falls behind a moment after F. Once
// F is closed P gets the whole stall time again to start reading, instead
// of being closed at the end of the time that began while it was held.
class RouterHeldStallTest : public RouterFlowTest {
 protected:
  RouterHeldStallTest() { stallMs_ = "600"; }
};

TEST_F(RouterHeldStallTest, HeldConnectionGetsTheStallTimeAgainOnRelease) {
  auto f = Client("Business_F");
  auto p = Client("Business_P");
  Json::Value event = MakeRequest("Business_P", "Business_F", "Event", "P");
  event["Parameter"]["Filler"] = std::string(8000, 'x');
  RawClient* pc = p.get();
  std::atomic<bool> answered{false};
  std::thread answers([&, pc, event] {
    for (int i = 0; i < 200 && pc->IsOpen(); ++i) pc->SendPackage(event);
    answered = true;
  });
  struct Joiner {  // a router that holds P for ever is ended first
    std::thread& thread;
    ChildProcess& router;
    std::atomic<bool>& done;
    ~Joiner() {
      if (!thread.joinable()) return;
      if (!WaitUntil([&] { return done.load(); }, std::chrono::seconds(60))) router.Kill();
      thread.join();
    }
  } joiner{answers, router_, answered};
  ASSERT_TRUE(router_.WaitLine("[Business_F] is behind", nullptr, std::chrono::seconds(60)));
  Flood(f, "Business_P", 200);
  ASSERT_TRUE(router_.WaitLine("[Business_P] is behind", nullptr, std::chrono::seconds(60)));
  ASSERT_TRUE(router_.WaitLine("[Business_F] closed: drains nothing for 600 ms", nullptr,
                               std::chrono::seconds(60)));
  // P took nothing for about the stall time by now, but was held for it.
  EXPECT_FALSE(router_.WaitLine("[Business_P] closed", nullptr, std::chrono::milliseconds(300)));
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }, std::chrono::seconds(60)));
  answers.join();
  JoinFlooder();
  int got = 0;
  ReadInOrder(*p, 200, &got, "F", [&] { return router_.Count("[Business_P] caught up") > 0; });
  EXPECT_TRUE(router_.WaitLine("[Business_P] caught up"));
  EXPECT_EQ(router_.Count("[Business_P] closed"), 0);
  EXPECT_TRUE(p->IsOpen());
}

// Every resource a peer can take is bounded: unfinished frames (each and
// all together, and in time), registration time, connections.
class RouterBoundsTest : public RouterTest {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--unfinished-total", "1048576", "--frame-deadline-ms", "500",
            "--register-deadline-ms", "500", "--max-connections", "110",
            "--reserved-connections", "1"};
  }
};

TEST_F(RouterBoundsTest, UnfinishedFramesAreBoundedAndTheBusGoesOn) {
  auto a = Client("Business_A");
  std::vector<std::unique_ptr<RawClient>> peers;
  for (int i = 0; i < 100; ++i) {
    auto peer = std::make_unique<RawClient>();
    ASSERT_TRUE(peer->Connect(address_));
    peer->SendRaw("\n15000000\n{\"Sender\":\"" + std::string(64 << 10, 'x'));
    peers.push_back(std::move(peer));
  }
  // About 16 of them fit in 1 MiB; the others are closed as they pass it.
  EXPECT_TRUE(router_.WaitCount("unfinished frames of all peers past the bound of 1048576", 60,
                                std::chrono::seconds(60)));
  Sync(*a, "Business_A");
  // Those left over never finish: the frame deadline closes them.
  EXPECT_TRUE(router_.WaitLine("closed: frame unfinished for 500 ms"));
  Sync(*a, "Business_A");
  EXPECT_TRUE(router_.Running());
}

TEST_F(RouterBoundsTest, ConnectionThatNeverRegistersIsClosed) {
  RawClient silent;
  ASSERT_TRUE(silent.Connect(address_));
  EXPECT_TRUE(router_.WaitLine("closed: did not register within 500 ms"));
  EXPECT_TRUE(silent.WaitClosed());
}

class RouterConnectionLimitTest : public RouterTest {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--max-connections", "3", "--reserved-connections", "1"};
  }
};

// Past the most connections one more is kept for a reserved name (the
// platform's); past that, connections are refused cleanly; a restarting
// platform gets in while the others hold every ordinary place.
TEST_F(RouterConnectionLimitTest, RefusesCleanlyAndKeepsRoomForThePlatform) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto c = Client("Business_C");
  RawClient intruder;
  ASSERT_TRUE(intruder.Connect(address_));
  ASSERT_TRUE(router_.WaitLine("kept for a reserved name"));
  intruder.Register("Business_X");
  EXPECT_TRUE(router_.WaitLine("[Business_X] is no reserved name"));
  EXPECT_TRUE(intruder.WaitClosed());

  auto platform = Client("Business_Platform");
  RawClient refused;
  ASSERT_TRUE(refused.Connect(address_));
  EXPECT_TRUE(router_.WaitLine("refused: 4 connections open"));
  EXPECT_TRUE(refused.WaitClosed());

  // The platform restarts: the place kept for it is there again.
  platform->Close();
  ASSERT_TRUE(router_.WaitLine("[Business_Platform] closed"));
  auto again = Client("Business_Platform");
  a->SendPackage(MakeRequest("Business_A", "Business_Platform", "Query", "SEQ930001", true));
  EXPECT_TRUE(again->WaitSequence("SEQ930001"));
}

#if !defined(_WIN32)
// Under a low descriptor limit the most connections is set below it, so a
// connection past it is refused cleanly instead of waiting, unserved, in the
// kernel's queue; the platform still finds its reserved place.
TEST(RouterProgramTest, KeepsConnectionsUnderTheDescriptorLimit) {
  ChildProcess router;
  ASSERT_TRUE(router.Start("/bin/sh", {"-c", "ulimit -n 60 && ulimit -Hn 60 && exec \"$0\" "
                                             "--listen tcp://127.0.0.1:0 --watch-stdin",
                                       BesideTestExecutable("dorrit-router")}));
  std::string line;
  ASSERT_TRUE(router.WaitLine("listening on ", &line));
  const std::string address = line.substr(line.find("tcp://"));
  ASSERT_TRUE(router.WaitLine("at most 20 connections (the descriptor limit is 60)"));
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->Connect(address));
    clients.back()->Register("Business_N" + std::to_string(i));
  }
  ASSERT_TRUE(router.WaitCount("registered as [Business_N", 20));
  RawClient platform;
  ASSERT_TRUE(platform.Connect(address));
  platform.Register("Business_Platform");
  ASSERT_TRUE(router.WaitLine("registered as [Business_Platform]"));
  // The reserved room (8) holds 7 more; the next ones are refused and told so
  // by the close, while the descriptors last.
  std::vector<std::unique_ptr<RawClient>> more;
  for (int i = 0; i < 12; ++i) {
    more.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(more.back()->Connect(address));
  }
  EXPECT_TRUE(router.WaitCount("refused: 28 connections open", 5));
  EXPECT_TRUE(more.back()->WaitClosed());
  platform.SendPackage(MakeRequest("Business_Platform", "Platform", "Query", "SEQ960001", true));
  EXPECT_TRUE(platform.WaitSequence("SEQ960001"));
  router.WriteInput("quit\n");
  int code = -1;
  EXPECT_TRUE(router.Wait(&code));
  EXPECT_EQ(code, 0);
}
#endif

// A second router on the same address file leaves it to the live one.
TEST_F(RouterTest, RefusesAnAddressFileOfALiveRouter) {
  ChildProcess second(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(second.Start(BesideTestExecutable("dorrit-router"),
                           {"--listen", "tcp://127.0.0.1:0", "--address-file", addressFile_}));
  int code = -1;
  ASSERT_TRUE(second.Wait(&code));
  EXPECT_EQ(code, 1) << second.Output();
  EXPECT_NE(second.Output().find("dorrit-router: the address file " + addressFile_ +
                                 " names a live router at " + address_),
            std::string::npos)
      << second.Output();
  std::ifstream file(addressFile_, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, address_ + "\n");
}

// At its stop a router removes the address file only while it names it.
TEST_F(RouterTest, LeavesAnAddressFileThatNamesAnotherRouter) {
  {
    std::ofstream file(addressFile_, std::ios::binary | std::ios::trunc);
    file << "tcp://127.0.0.1:1\n";
  }
  ASSERT_TRUE(router_.WriteInput("quit\n"));
  int code = -1;
  ASSERT_TRUE(router_.Wait(&code));
  EXPECT_EQ(code, 0);
  std::ifstream file(addressFile_, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "tcp://127.0.0.1:1\n");
}

// Loopback unless asked otherwise, with a warning and the address as bound.
TEST(RouterProgramTest, ListensBeyondLoopbackOnlyWhenAsked) {
  {
    ChildProcess router(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"), {"--listen", "tcp://0.0.0.0:0"}));
    int code = -1;
    ASSERT_TRUE(router.Wait(&code));
    EXPECT_EQ(code, 2) << router.Output();
    EXPECT_NE(router.Output().find("not a loopback address"), std::string::npos) << router.Output();
  }
  {
    // A log file in a folder that is not there: refused with the cause.
    ChildProcess router(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"),
                             {"--listen", "tcp://127.0.0.1:0", "--log-file", "no-such-folder/r.log"}));
    int code = -1;
    ASSERT_TRUE(router.Wait(&code));
    EXPECT_EQ(code, 1) << router.Output();
    EXPECT_NE(router.Output().find("dorrit-router: cannot open the log file no-such-folder/r.log: no such folder"),
              std::string::npos)
        << router.Output();
  }
  {
    // A host name is no address here: the hint says which would do.
    ChildProcess router(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"), {"--listen", "tcp://localhost:7000"}));
    int code = -1;
    ASSERT_TRUE(router.Wait(&code));
    EXPECT_EQ(code, 2) << router.Output();
    EXPECT_NE(router.Output().find("dorrit-router: --listen tcp://localhost:7000: the host must be an "
                                   "IPv4 address, not a name: tcp://127.0.0.1:7000"),
              std::string::npos)
        << router.Output();
  }
  ChildProcess router;
  ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"),
                           {"--listen", "tcp://0.0.0.0:0", "--allow-remote", "--watch-stdin"}));
  std::string line;
  ASSERT_TRUE(router.WaitLine("listening on ", &line));
  EXPECT_EQ(line.rfind("listening on tcp://0.0.0.0:", 0), 0u) << line;
  EXPECT_TRUE(router.WaitLine("warning: listening beyond loopback"));
  router.WriteInput("quit\n");
  int code = -1;
  EXPECT_TRUE(router.Wait(&code));
  EXPECT_EQ(code, 0);
}

// The log stays bounded: with --quiet no line per package, only a sum per
// second; a peer's text is cut and its control characters escaped.
class RouterQuietTest : public RouterTest {
 protected:
  std::vector<std::string> ExtraArgs() const override { return {"--quiet"}; }
};

TEST_F(RouterQuietTest, DropsAreSummedAndOutsideTextIsCut) {
  auto a = Client("Business_A");
  for (int i = 0; i < 50; ++i)
    a->SendPackage(MakeRequest("Business_A", "Business_Nobody", "Event", "SEQ94" + std::to_string(i)));
  EXPECT_TRUE(router_.WaitLine("50 packages dropped for [Business_Nobody] in the last second"));
  EXPECT_EQ(router_.Count("no connection named"), 0);

  RawClient odd;
  ASSERT_TRUE(odd.Connect(address_));
  odd.Register("Business_\x1b[31mRed" + std::string(100000, 'n'));
  ASSERT_TRUE(router_.WaitLine("registered as [Business_\\x1B[31mRed"));
  for (const auto& line : router_.Lines()) EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
}

// With --log-file the log rotates by size and keeps only so many files.
class RouterLogFileTest : public RouterTest {
 protected:
  std::vector<std::string> ExtraArgs() const override {
    return {"--log-file", dir_.File("router.log"), "--log-max-bytes", "4096", "--log-keep", "2"};
  }
};

TEST_F(RouterLogFileTest, RotatesBySize) {
  // The lines go to the file: registrations are known by a round trip.
  auto a = std::make_unique<RawClient>();
  auto b = std::make_unique<RawClient>();
  ASSERT_TRUE(a->Connect(address_));
  ASSERT_TRUE(b->Connect(address_));
  b->Register("Business_B");
  Sync(*b, "Business_B");
  a->Register("Business_A");
  for (int i = 0; i < 300; ++i)
    a->SendPackage(MakeRequest("Business_A", "Business_B", "Event", "SEQ95" + std::to_string(i)));
  ASSERT_TRUE(b->WaitSequence("SEQ95299"));
  Sync(*a, "Business_A");
  namespace fs = std::filesystem;
  const fs::path log = fs::u8path(dir_.File("router.log"));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(fs::path(log).concat(".2")); }));
  EXPECT_FALSE(fs::exists(fs::path(log).concat(".3")));
  for (const char* suffix : {"", ".1", ".2"}) {
    EXPECT_LE(fs::file_size(fs::path(log).concat(suffix)), 4096u) << suffix;
  }
}

TEST(RouterProgramTest, HelpAndVersionExitZero) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    ChildProcess router(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"), {option}));
    int code = -1;
    ASSERT_TRUE(router.Wait(&code));
    EXPECT_EQ(code, 0) << router.Output();
    const std::string first = router.Lines().empty() ? "" : router.Lines().front();
    if (std::string(option) == "--version") {
      EXPECT_EQ(first.rfind("dorrit-router ", 0), 0u) << first;
    } else {
      // The usage line names the program, not the path it was started by.
      EXPECT_NE(router.Output().find("Usage: dorrit-router [OPTIONS]"), std::string::npos)
          << router.Output();
    }
  }
}

class RouterStopTest : public RouterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RouterStopTest, StopsCleanly) {
  const std::string how = GetParam();
  auto a = Client("Business_A");
  if (how == "sigterm") {
#if defined(_WIN32)
    GTEST_SKIP() << "no SIGTERM on Windows";
#else
    router_.Terminate();
#endif
  } else if (how == "quit") {
    ASSERT_TRUE(router_.WriteInput("quit\n"));
  } else {
    router_.CloseInput();
  }
  int code = -1;
  ASSERT_TRUE(router_.Wait(&code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(a->WaitClosed());
  EXPECT_TRUE(router_.WaitLine("stopping: "));
  EXPECT_TRUE(router_.WaitLine("[Business_A] closed: router stopping"));
  ASSERT_TRUE(router_.WaitLine("stopped"));
  EXPECT_EQ(router_.Lines().back(), "stopped");
  std::ifstream file(addressFile_);
  EXPECT_FALSE(file.good());  // the address file is removed
}

INSTANTIATE_TEST_SUITE_P(Ways, RouterStopTest, ::testing::Values("sigterm", "quit", "end_of_input"));

}  // namespace
}  // namespace dorrit_test
