// The real dorrit-router binary against raw bus clients over loopback.
#include "router/RawClient.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "wire/Frame.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace dorrit_test {
namespace {

using TavrinBoard::wire::MakeFrame;

// ---------------------------------------------------------------------------
// The router process.

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addressFile_ = dir_.File("router.addr");
    ASSERT_TRUE(router_.Start(BesideTestExecutable("dorrit-router"),
                              {"--listen", "tcp://127.0.0.1:0", "--address-file", addressFile_,
                               "--watch-stdin"}));
    std::string line;
    ASSERT_TRUE(router_.WaitLine("listening on ", &line));
    address_ = line.substr(line.find("tcp://"));
  }

  void TearDown() override {
    router_.Terminate();
    router_.Wait(nullptr);
  }

  // A connected client, registered under name once the router says so.
  std::unique_ptr<RawClient> Client(const std::string& name) {
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->Connect(address_));
    const int before = router_.Count("registered as [" + name + "]");
    client->Register(name);
    EXPECT_TRUE(router_.WaitCount("registered as [" + name + "]", before + 1));
    return client;
  }

  // A round trip to the router from client: everything the router queued
  // to that client before it is received by then.
  void Sync(RawClient& client, const std::string& name) {
    const std::string seq = "SYNC" + std::to_string(++syncs_);
    client.SendPackage(MakeRequest(name, "Platform", "Query", seq, true));
    ASSERT_TRUE(client.WaitSequence(seq));
  }

  TempDir dir_;
  std::string addressFile_;
  ChildProcess router_;
  std::string address_;
  int syncs_ = 0;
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

TEST_F(RouterTest, AllGoesToEveryOtherRegisteredConnection) {
  auto a = Client("Business_A");
  auto b = Client("Business_B");
  auto c = Client("Business_C");
  RawClient unregistered;
  ASSERT_TRUE(unregistered.Connect(address_));

  a->SendPackage(MakeRequest("Business_A", "All", "Event", "SEQ300001"));
  EXPECT_TRUE(b->WaitSequence("SEQ300001"));
  EXPECT_TRUE(c->WaitSequence("SEQ300001"));
  // An empty Receiver counts as "All".
  a->SendPackage(MakeRequest("Business_A", "", "Event", "SEQ300002"));
  EXPECT_TRUE(b->WaitSequence("SEQ300002"));
  EXPECT_TRUE(c->WaitSequence("SEQ300002"));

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

struct PlatformCase {
  const char* name;
  const char* reqType;
  const char* msgType;
  bool needResponse;
  bool answered;
  bool printed;
};

class RouterPlatformTest : public RouterTest, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(RouterPlatformTest, AnswersWhenAsked) {
  const PlatformCase& c = GetParam();
  auto a = Client("Business_A");
  Json::Value request = MakeRequest("Business_A", "Platform", c.reqType, "SEQ600001", c.needResponse);
  request["MsgType"] = c.msgType;
  request["Parameter"]["Actions"]["Platform"]["Action"] = "WebSocketConnCng";
  a->SendPackage(request);
  Sync(*a, "Business_A");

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
    ::testing::Values(PlatformCase{"ability_answered", "Ability", "Request", true, true, true},
                      PlatformCase{"ability_not_asked", "Ability", "Request", false, false, true},
                      PlatformCase{"registration_asked", "RegTrace", "Request", true, true, false},
                      PlatformCase{"query_asked", "Query", "Request", true, true, false},
                      PlatformCase{"response_never_answered", "Event", "Response", true, false,
                                   false}),
    [](const ::testing::TestParamInfo<PlatformCase>& info) { return std::string(info.param.name); });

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
