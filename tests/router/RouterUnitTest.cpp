// The router's pure units: the name table, the routes, the flow control and
// the router's own answers, each without sockets and with the time passed in.
#include "tools/common/CivilTime.h"
#include "tools/router/Flow.h"
#include "tools/router/NameTable.h"
#include "tools/router/RepeatSummary.h"
#include "tools/router/RouterAnswers.h"
#include "tools/router/Routes.h"
#include "wire/Json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace dorrit_tools {
namespace {

using Ids = std::vector<int>;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// NameTable

class NameTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 1; id <= 5; ++id) names.Open(id);
  }
  NameTable names;
};

TEST_F(NameTableTest, RegistersTakesOverAndGivesBack) {
  EXPECT_EQ(names.Register(1, "B").takenFrom, 0);
  EXPECT_TRUE(names.Register(1, "B").again);
  EXPECT_EQ(names.Find("B"), 1);

  const auto taken = names.Register(2, "B");
  EXPECT_EQ(taken.takenFrom, 1);
  EXPECT_EQ(names.Find("B"), 2);
  EXPECT_EQ(names.NameOf(1), "");
  EXPECT_EQ(names.LostNameOf(1), "B");

  // The taker goes: the name goes back to the one that held it before.
  const auto removal = names.Remove(2);
  EXPECT_EQ(removal.freed, "B");
  EXPECT_EQ(removal.givenBackTo, 1);
  EXPECT_EQ(names.Find("B"), 1);
  EXPECT_EQ(names.LostNameOf(1), "");
}

TEST_F(NameTableTest, GivesBackToTheLatestEarlierHolderStillOpen) {
  names.Register(1, "B");
  names.Register(2, "B");
  names.Register(3, "B");  // earlier holders: 1, then 2
  names.Remove(2);         // closed meanwhile: skipped
  EXPECT_EQ(names.Remove(3).givenBackTo, 1);
  EXPECT_EQ(names.Find("B"), 1);
  // Nobody waits any more: the name is simply free.
  EXPECT_EQ(names.Remove(1).givenBackTo, 0);
  EXPECT_EQ(names.Find("B"), 0);
}

// A connection that lost one name, then took another and lost that too,
// waits for the second: the first is not given back to it.
TEST_F(NameTableTest, DoesNotGiveANameToOneWaitingForAnother) {
  names.Register(1, "X");
  names.Register(2, "X");  // 1 waits for X
  names.Register(3, "Y");
  names.Register(1, "Y");  // 1 takes Y from 3
  names.Register(4, "Y");  // 1 now waits for Y
  EXPECT_EQ(names.LostNameOf(1), "Y");
  const auto removal = names.Remove(2);
  EXPECT_EQ(removal.freed, "X");
  EXPECT_EQ(removal.givenBackTo, 0);
  EXPECT_EQ(names.NameOf(1), "");
  EXPECT_EQ(names.Find("X"), 0);
  // Y does go back to it, and then to 3 below it.
  EXPECT_EQ(names.Remove(4).givenBackTo, 1);
  EXPECT_EQ(names.Find("Y"), 1);
}

// A connection that renames itself gives its name up, to whoever waits.
TEST_F(NameTableTest, RenamingGivesTheOldNameUp) {
  names.Register(1, "B");
  names.Register(2, "B");  // 1 waits for B
  const auto renamed = names.Register(2, "C");
  EXPECT_EQ(renamed.given, "B");
  EXPECT_EQ(renamed.givenBackTo, 1);
  EXPECT_EQ(names.Find("B"), 1);
  EXPECT_EQ(names.Find("C"), 2);
  // A connection that took another name since is not given this one back.
  names.Register(3, "C");  // 2 waits for C
  names.Register(2, "D");
  EXPECT_EQ(names.Remove(3).givenBackTo, 0);
  EXPECT_EQ(names.Find("C"), 0);
}

// ---------------------------------------------------------------------------
// Routes

TEST(RoutesTest, FromFieldsToTargets) {
  NameTable names;
  for (int id = 1; id <= 5; ++id) names.Open(id);
  names.Register(1, "Business_A");
  names.Register(2, "Business_B");
  names.Register(3, "MonitorBus");
  names.Register(4, "MonitorTwo");  // 5 stays unregistered
  struct Case {
    int from;
    const char* receiver;
    Route::Kind kind;
    Ids targets;
    Ids monitors;
  } cases[] = {
      {1, "Business_B", Route::Kind::kNamed, {2}, {3, 4}},
      {1, "All", Route::Kind::kAll, {2, 3, 4}, {}},
      {1, "", Route::Kind::kNoReceiver, {}, {3, 4}},
      {1, "Business_Nobody", Route::Kind::kUnknown, {}, {3, 4}},
      {1, "Platform", Route::Kind::kPlatform, {}, {3, 4}},
      {1, "MonitorBus", Route::Kind::kNamed, {3}, {4}},  // one copy only
      {3, "Business_B", Route::Kind::kNamed, {2}, {4}},  // not back to the sending monitor
      {3, "All", Route::Kind::kAll, {1, 2, 4}, {}},
      {5, "Business_B", Route::Kind::kUnregistered, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + c.receiver);
    TavrinBoard::wire::RouteFields fields;
    fields.receiver = c.receiver;
    const Route route = RouteOf(fields, c.from, names);
    EXPECT_EQ(route.kind, c.kind);
    EXPECT_EQ(route.targets, c.targets);
    EXPECT_EQ(route.monitors, c.monitors);
  }
  EXPECT_TRUE(IsMonitorName("Monitor"));
  EXPECT_FALSE(IsMonitorName("Monito"));
  EXPECT_FALSE(IsMonitorName("monitorBus"));
}

// ---------------------------------------------------------------------------
// Flow

class FlowTest : public ::testing::Test {
 protected:
  static constexpr size_t kMark = 1000;
  static constexpr size_t kLimit = 10000;
  using Kind = Flow::Kind;
  FlowTest() : flow(Flow::Settings{kMark, kLimit, 500ms}) {
    for (int id = 1; id <= 4; ++id) flow.Open(id);
  }
  static Flow::Frame Bytes(size_t n) { return std::make_shared<const std::string>(n, 'x'); }
  Flow::Pushed Request(int to, int from, size_t n, Flow::Clock::time_point at) {
    return flow.Push(to, from, Bytes(n), Kind::kRequest, at);
  }

  Flow flow;
  const Flow::Clock::time_point t0 = Flow::Clock::time_point() + 1h;
};

// Behind past the mark; the senders of requests to it are held until it is
// down to half the mark, not sooner, not later.
TEST_F(FlowTest, HoldsSendersOfRequestsUntilHalfTheMark) {
  EXPECT_FALSE(Request(1, 2, 900, t0).fellBehind);
  EXPECT_FALSE(flow.Held(2));  // not behind yet: a sender is not held
  EXPECT_TRUE(Request(1, 2, 200, t0).fellBehind);
  EXPECT_TRUE(flow.Behind(1));
  EXPECT_TRUE(flow.Held(2));
  Request(1, 3, 10, t0);  // every sender of a request to it while it is behind
  EXPECT_TRUE(flow.Held(3));
  EXPECT_FALSE(flow.Held(4));

  // 1110 unsent: down to 501 is not enough.
  auto drain = flow.Drained(1, 609, t0 + 1ms);
  EXPECT_FALSE(drain.caughtUp);
  EXPECT_TRUE(flow.Held(2));
  // 500 is half the mark.
  drain = flow.Drained(1, 1, t0 + 2ms);
  EXPECT_TRUE(drain.caughtUp);
  EXPECT_EQ(drain.released, (Ids{2, 3}));
  EXPECT_FALSE(flow.Held(2));
  EXPECT_FALSE(flow.Behind(1));
  EXPECT_EQ(flow.Unsent(1), 500u);
}

// Answers and events to a slow reader wait in its own queue: whoever sends
// them goes on, and past its bound the reader alone is to be closed.
TEST_F(FlowTest, AnswersNeverHoldTheirSenderAndTheBoundClosesTheReader) {
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(flow.Push(1, 2, Bytes(1000), Kind::kAnswer, t0).overLimit);
  }
  EXPECT_TRUE(flow.Behind(1));
  EXPECT_FALSE(flow.Held(2));
  EXPECT_FALSE(flow.Push(1, 2, Bytes(1000), Kind::kAnswer, t0).overLimit);  // at the bound
  EXPECT_TRUE(flow.Push(1, 2, Bytes(1), Kind::kAnswer, t0).overLimit);      // past it
  EXPECT_FALSE(flow.Held(2));
  EXPECT_EQ(flow.TotalUnsent(), 10001u);
  flow.Remove(1, t0);
  EXPECT_EQ(flow.TotalUnsent(), 0u);
}

// A sender held by two targets goes on when both have caught up or gone.
TEST_F(FlowTest, SenderHeldByTwoTargetsWaitsForBoth) {
  Request(1, 3, 1100, t0);
  Request(2, 3, 1100, t0);
  EXPECT_TRUE(flow.Held(3));
  EXPECT_TRUE(flow.Drained(1, 1100, t0).released.empty());
  EXPECT_TRUE(flow.Held(3));
  EXPECT_EQ(flow.Remove(2, t0), (Ids{3}));
  EXPECT_FALSE(flow.Held(3));
}

// The write deadline runs from the last byte taken: a target that drains,
// even slowly, is never closed for it; one that takes nothing is.
TEST_F(FlowTest, EveryDrainRestartsTheWriteDeadline) {
  EXPECT_EQ(flow.WriteDeadline(1), Flow::Clock::time_point::max());  // nothing waits
  Request(1, 2, 5000, t0);
  EXPECT_EQ(flow.WriteDeadline(1), t0 + 500ms);
  EXPECT_FALSE(flow.Stalled(1, t0 + 499ms));
  flow.Drained(1, 100, t0 + 400ms);
  EXPECT_FALSE(flow.Stalled(1, t0 + 600ms));
  flow.Drained(1, 100, t0 + 800ms);
  EXPECT_FALSE(flow.Stalled(1, t0 + 1200ms));
  EXPECT_TRUE(flow.Stalled(1, t0 + 1300ms));
  // Everything written: no deadline.
  flow.Drained(1, 4800, t0 + 1300ms);
  EXPECT_FALSE(flow.Stalled(1, t0 + 10s));
  // The deadline of a queue starts when it is filled, not at the last
  // write of long ago.
  Request(1, 2, 10, t0 + 20s);
  EXPECT_FALSE(flow.Stalled(1, t0 + 20s + 499ms));
}

// A released sender gets the write deadline again from its release.
TEST_F(FlowTest, ReleasedSenderGetsTheDeadlineAgain) {
  Request(2, 1, 2000, t0);  // 2's answers wait from t0
  Request(1, 2, 2000, t0);  // 1 behind; 2 sends it a request: held
  EXPECT_TRUE(flow.Held(2));
  flow.Drained(1, 2000, t0 + 450ms);  // 1 catches up: 2 released
  EXPECT_FALSE(flow.Stalled(2, t0 + 600ms));
  EXPECT_TRUE(flow.Stalled(2, t0 + 950ms));
}

// A monitor behind loses copies, never holds anyone, is not closed for
// reading nothing, and hears the count once down to half the mark.
TEST_F(FlowTest, MonitorLosesCopiesAndHearsTheCount) {
  flow.SetMonitor(4, true);
  EXPECT_TRUE(flow.Push(4, 1, Bytes(900), Kind::kCopy, t0).queued);
  EXPECT_FALSE(flow.Push(4, 1, Bytes(200), Kind::kCopy, t0).queued);
  EXPECT_FALSE(flow.Push(4, 2, Bytes(10), Kind::kCopy, t0).queued);  // behind now: lost too
  EXPECT_FALSE(flow.Held(1));
  EXPECT_EQ(flow.Unsent(4), 900u);
  EXPECT_FALSE(flow.Stalled(4, t0 + 1h));
  EXPECT_EQ(flow.Drained(4, 300, t0).lostCopies, 0u);  // 600 left: still behind
  EXPECT_FALSE(flow.Push(4, 1, Bytes(10), Kind::kCopy, t0).queued);
  const auto drain = flow.Drained(4, 100, t0);
  EXPECT_TRUE(drain.caughtUp);
  EXPECT_EQ(drain.lostCopies, 3u);
  EXPECT_TRUE(flow.Push(4, 1, Bytes(10), Kind::kCopy, t0).queued);
  // A copy larger than the mark still reaches an idle monitor.
  flow.Drained(4, 510, t0);
  EXPECT_TRUE(flow.Push(4, 1, Bytes(5000), Kind::kCopy, t0).queued);
  // Copies to a connection that is no monitor are plain frames.
  EXPECT_TRUE(flow.Push(3, 1, Bytes(5000), Kind::kCopy, t0).queued);
}

TEST_F(FlowTest, QueueKeepsFramesAndPartialWrites) {
  flow.Push(1, 0, Bytes(10), Kind::kAnswer, t0);
  EXPECT_FALSE(flow.Push(1, 0, Bytes(20), Kind::kAnswer, t0).firstQueued);
  flow.Drained(1, 15, t0);
  ASSERT_EQ(flow.Queue(1).size(), 1u);
  EXPECT_EQ(flow.FrontSent(1), 5u);
  EXPECT_EQ(flow.Unsent(1), 15u);
  flow.Drained(1, 15, t0);
  EXPECT_TRUE(flow.Queue(1).empty());
  EXPECT_EQ(flow.FrontSent(1), 0u);
  EXPECT_TRUE(flow.Push(1, 0, Bytes(1), Kind::kAnswer, t0).firstQueued);
}

// ---------------------------------------------------------------------------
// The router's own answers and the civil time

TEST(RouterAnswersTest, AnswersPlatformRequestsThatAsk) {
  Json::Value request;
  ASSERT_TRUE(TavrinBoard::wire::ParseJson(
      R"({"MsgType":"Request","ReqType":"Query","Sender":"Business_A","Receiver":"Platform",)"
      R"("Sequence":"SEQ1","NeedResponse":true,"Parameter":{"Connections":""}})",
      &request, nullptr));
  bool wantsList = false;
  Json::Value answer = PlatformAnswer(request, &wantsList);
  EXPECT_TRUE(wantsList);
  EXPECT_EQ(answer["MsgType"], "Response");
  EXPECT_EQ(answer["Sender"], "Platform");
  EXPECT_EQ(answer["Receiver"], "Business_A");
  EXPECT_EQ(answer["Result"], "Success");
  request["NeedResponse"] = false;
  EXPECT_TRUE(PlatformAnswer(request, &wantsList).isNull());

  ConnectionInfo info{"Business_B", 7, "127.0.0.1:5", 951782400000000, 3, 4};
  const Json::Value list = ConnectionList({info});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["Name"], "Business_B");
  EXPECT_EQ(list[0]["Since"], "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(list[0]["PackagesOut"].asUInt64(), 4u);
}

TEST(RouterAnswersTest, UndeliveredOnlyWhenAsked) {
  Json::Value request;
  ASSERT_TRUE(TavrinBoard::wire::ParseJson(
      R"({"MsgType":"Request","ReqType":"Query","Sender":"dorrit-bus-1","Receiver":"Business_X",)"
      R"("Sequence":"SEQ2","SessionId":"S1","NeedResponse":true,"Parameter":{"Language":""}})",
      &request, nullptr));
  EXPECT_TRUE(UndeliveredAnswer(request, "why").isNull());  // peers that do not ask: nothing
  for (const char* flag : {"true", "1"}) {
    Json::Value value;
    ASSERT_TRUE(TavrinBoard::wire::ParseJson(flag, &value, nullptr));
    request[kReportUndelivered] = value;
    const Json::Value answer = UndeliveredAnswer(request, "no connection named [Business_X]");
    EXPECT_EQ(answer["MsgType"], "Response");
    EXPECT_EQ(answer["Sender"], "Platform");
    EXPECT_EQ(answer["Receiver"], "dorrit-bus-1");
    EXPECT_EQ(answer["Result"], "Failure");
    EXPECT_EQ(answer["ErrCode"], "997");
    EXPECT_EQ(answer["ErrMsg"], "no connection named [Business_X]");
    EXPECT_EQ(answer["Undelivered"], "Business_X");
    EXPECT_EQ(answer["Sequence"], "SEQ2");
    EXPECT_EQ(answer["SessionId"], "S1");
  }
  request[kReportUndelivered] = false;
  EXPECT_TRUE(UndeliveredAnswer(request, "why").isNull());
  request[kReportUndelivered] = true;
  request["MsgType"] = "Response";  // an answer that is lost is never answered
  EXPECT_TRUE(UndeliveredAnswer(request, "why").isNull());
}

// Across leap days, a century that is no leap year, 400-year eras and
// before 1970.
// What the monitors hear of a name that leaves its connection: each change
// of the table names the name, who held it, and who holds it now.
TEST(RouterAnswersTest, NameChangesSayWhoHeldTheNameAndWhoHoldsItNow) {
  NameTable names;
  for (int id = 1; id <= 3; ++id) names.Open(id);
  EXPECT_TRUE(NameChangesOf("B", 1, names.Register(1, "B")).empty()) << "a new name costs nobody";
  EXPECT_TRUE(NameChangesOf("B", 1, names.Register(1, "B")).empty()) << "registered again";

  auto changes = NameChangesOf("B", 2, names.Register(2, "B"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "B");
  EXPECT_EQ(changes[0].change, "taken over");
  EXPECT_EQ(changes[0].connection, 1);
  EXPECT_EQ(changes[0].newConnection, 2);

  // The taker renames itself: B goes back to 1, which waited for it.
  changes = NameChangesOf("C", 2, names.Register(2, "C"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "B");
  EXPECT_EQ(changes[0].change, "renamed");
  EXPECT_EQ(changes[0].connection, 2);
  EXPECT_EQ(changes[0].renamedTo, "C");
  EXPECT_EQ(changes[0].newConnection, 1);

  // Closing: the name leaves with nobody to take it; an unnamed one frees nothing.
  changes = NameChangesOf(1, names.Remove(1), "peer closed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "B");
  EXPECT_EQ(changes[0].change, "left");
  EXPECT_EQ(changes[0].why, "peer closed");
  EXPECT_EQ(changes[0].newConnection, 0);
  EXPECT_TRUE(NameChangesOf(3, names.Remove(3), "peer closed").empty());

  // The notice: an event of the router to the monitor, in the event form
  // the tools read, asking for no answer.
  NameChange left = changes[0];
  left.peer = "127.0.0.1:5000";
  const Json::Value notice = NameChangeNotice("Monitor-1", left);
  EXPECT_EQ(notice["Sender"].asString(), "Platform");
  EXPECT_EQ(notice["Receiver"].asString(), "Monitor-1");
  EXPECT_EQ(notice["MsgType"].asString(), "Request");
  EXPECT_EQ(notice["ReqType"].asString(), "Event");
  EXPECT_FALSE(notice["NeedResponse"].asBool());
  EXPECT_EQ(notice["Parameter"]["Action"].asString(), "NameOwnerChanged");
  const Json::Value& inner = notice["Parameter"]["Parameter"];
  EXPECT_EQ(inner["Name"].asString(), "B");
  EXPECT_EQ(inner["Change"].asString(), "left");
  EXPECT_EQ(inner["Connection"].asInt(), 1);
  EXPECT_EQ(inner["Peer"].asString(), "127.0.0.1:5000");
  EXPECT_EQ(inner["Why"].asString(), "peer closed");
  EXPECT_FALSE(inner.isMember("NewConnection")) << "nobody holds it now";
  EXPECT_FALSE(inner.isMember("RenamedTo"));
}

TEST(CivilTimeTest, UtcTextOfMicroseconds) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1798226474695514, "2026-12-25T19:21:14.695Z"},
      {951782400000000, "2000-02-29T00:00:00.000Z"},
      {4107542399999999, "2100-02-28T23:59:59.999Z"},
      {4107542400000000, "2100-03-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-62135596800000000, "0001-01-01T00:00:00.000Z"},
      {253402300799999000, "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(UtcText(c.us), c.text) << c.us;
  const CivilDate leap = CivilFromDays(-1);
  EXPECT_EQ(leap.year, 1969);
  EXPECT_EQ(leap.month, 12);
  EXPECT_EQ(leap.day, 31);
}

}  // namespace
}  // namespace dorrit_tools

namespace dorrit_tools {
namespace {

// The first line of a second per key is written, the rest summed once the
// second is over; past the keys it tells apart, the rest share one sum.
TEST(RepeatSummaryTest, FirstLineThenASumPerSecond) {
  RepeatSummary summary(std::chrono::seconds(1), 2);
  const auto t0 = RepeatSummary::Clock::time_point() + std::chrono::hours(1);
  EXPECT_TRUE(summary.Allow("A", t0));
  EXPECT_FALSE(summary.Allow("A", t0 + std::chrono::milliseconds(10)));
  EXPECT_FALSE(summary.Allow("A", t0 + std::chrono::milliseconds(20)));
  EXPECT_TRUE(summary.Allow("B", t0));
  EXPECT_TRUE(summary.Allow("C", t0));   // a third key: the shared one
  EXPECT_FALSE(summary.Allow("D", t0));  // shares it
  EXPECT_TRUE(summary.Due(t0 + std::chrono::milliseconds(999)).empty());
  const auto due = summary.Due(t0 + std::chrono::seconds(1));
  ASSERT_EQ(due.size(), 2u);  // B had nothing more to say
  EXPECT_EQ(due[0], (std::pair<std::string, uint64_t>("", 1)));
  EXPECT_EQ(due[1], (std::pair<std::string, uint64_t>("A", 2)));
  EXPECT_TRUE(summary.Empty());
  // Count only (--quiet): nothing written, everything summed.
  EXPECT_FALSE(summary.Allow("A", t0, true));
  EXPECT_FALSE(summary.Allow("A", t0, true));
  EXPECT_EQ(summary.Due(t0 + std::chrono::seconds(2))[0].second, 2u);
}

}  // namespace
}  // namespace dorrit_tools
