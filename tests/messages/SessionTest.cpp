/*
 * Checks how a request is filled in and how its sender waits for the answer. One thread blocks in
 * Wait while another stores the answer with SetResponse and then calls ProcessResponse, which
 * wakes the waiter. With nobody waiting and the session not armed, ProcessResponse hands the
 * answer to the callback, or logs and drops it when there is none. The threaded tests use the
 * captured log to know when the waiter has started.
 */
#include "messages/Session.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace TavrinBoard;

TEST(Session, ConstructionFillsRequest) {
  Parameter p;
  p.Set("Action", "X");
  Session s("Business_Platform", p, {});
  Package& r = s;
  EXPECT_EQ(r.Sender(), "Business_Platform");
  EXPECT_EQ(r.MsgType(), "Request");
  EXPECT_TRUE(std::regex_match(r.SessionId(), std::regex("Business_Platform[0-9]{6}")));
  EXPECT_TRUE(std::regex_match(r.Sequence(), std::regex("SEQ[0-9]{6}")));
  EXPECT_EQ(r.GetParameter().GetString("Action"), "X");
  // The default of 5 seconds is known to the session but is not written into the package; the
  // member appears only once SetTimeout is called.
  EXPECT_FALSE(r.Root().isMember("Timeout"));
  EXPECT_EQ(s.TimeoutSeconds(), 5);
  Session other("Business_Platform", p, {});
  EXPECT_NE(other.Sequence(), s.Sequence());
}

TEST(Session, ReceiverRules) {
  struct Case {
    const char* in;
    const char* session;
    const char* event;
  };
  // A session sends null and empty names to "All". An event does so only for null and otherwise
  // puts "Business_" in front, so an empty name leaves the bare prefix, while "All" itself stays
  // unprefixed.
  const Case cases[] = {
      {"All", "All", "All"},
      {nullptr, "All", "All"},
      {"", "All", "Business_"},
      {"MeetingApp", "MeetingApp", "Business_MeetingApp"},
  };
  for (const auto& c : cases) {
    Session s("P", Parameter(), {});
    Event e("P", Parameter(), {});
    s.SetReceiver(c.in);
    e.SetReceiver(c.in);
    EXPECT_EQ(s.Receiver(), c.session) << (c.in ? c.in : "(null)");
    EXPECT_EQ(e.Receiver(), c.event) << (c.in ? c.in : "(null)");
    EXPECT_EQ(static_cast<Package&>(e).ReqType(), "Event");
  }
}

TEST(Session, AbilitySessionId) {
  // A null session id makes the constructor generate one from the sender and six digits; a given
  // id is kept as it is.
  Ability keep("Business_Platform", nullptr, Parameter());
  EXPECT_TRUE(std::regex_match(static_cast<Package&>(keep).SessionId(),
                               std::regex("Business_Platform[0-9]{6}")));
  EXPECT_EQ(static_cast<Package&>(keep).ReqType(), "Ability");
  Ability given("Business_Platform", "S-1", Parameter());
  EXPECT_EQ(static_cast<Package&>(given).SessionId(), "S-1");
}

TEST(Session, NotBlockedWaitReturnsAtOnce) {
  dorrit_test::LogCapture log;
  Session s("P", Parameter(), {});
  EXPECT_FALSE(s.Wait());
  EXPECT_TRUE(log.Has("Session is not blocked."));
  // A time-out of 0 still goes into the package, so the receiver can read it, but Wait returns
  // false.
  s.SetTimeout(0);
  EXPECT_EQ(static_cast<Package&>(s).ToString().find("\"Timeout\":0") != std::string::npos, true);
  EXPECT_FALSE(s.Wait());
}

TEST(Session, WaitWakesOnResponseFromOtherThread) {
  dorrit_test::LogCapture log;
  Session s("P", Parameter(), {});
  s.SetTimeout(5);
  std::thread answer([&] {
    // Answering before the waiter has started would find nobody waiting on this unarmed session,
    // so the thread holds back until the log shows the wait. The logged limit is 5 s * 1.25 = 6250
    // ms.
    ASSERT_TRUE(log.WaitFor("Start wait response"));
    EXPECT_TRUE(log.Has("| 6250 ms"));
    Package r;
    r.Set("Result", std::string("Success"));
    s.SetResponse(r);
    s.ProcessResponse();
  });
  EXPECT_TRUE(s.Wait());
  answer.join();
  EXPECT_EQ(s.GetResponse().Result(), "Success");
}

// The wait is 1.25 times the time-out in 64-bit milliseconds, capped at
// INT32_MAX: the longest time-out still waits (and wakes on its answer), a
// negative one does not wait at all.
TEST(Session, WaitLengthNeverWraps) {
  dorrit_test::LogCapture log;
  Session longest("P", Parameter(), {});
  // 2147483647 s * 1250 is about 2.7e12 ms, far beyond 32 bits, so the cap decides the logged
  // length. For -1 the product is -1250 and the wait becomes 0.
  longest.SetTimeout(INT32_MAX);
  std::thread answer([&] {
    ASSERT_TRUE(log.WaitFor("Start wait response"));
    Package r;
    r.Set("Result", std::string("Success"));
    longest.SetResponse(r);
    longest.ProcessResponse();
  });
  EXPECT_TRUE(longest.Wait());
  answer.join();
  EXPECT_TRUE(log.Has("| 2147483647 ms"));

  log.Clear();
  Session negative("P", Parameter(), {});
  negative.SetTimeout(-1);
  EXPECT_FALSE(negative.Wait());
  EXPECT_TRUE(log.Has("| 0 ms"));
}

TEST(Session, ArmedSessionKeepsEarlyResponse) {
  // The response arrives between sending and Wait: Arm() keeps it.
  Session s("P", Parameter(), {});
  s.SetTimeout(5);
  // Arm has to come before the response: without it ProcessResponse would treat the session as
  // having no waiter, and this one has no callback either.
  s.Arm();
  Package r;
  r.Set("Result", std::string("Success"));
  s.SetResponse(r);
  s.ProcessResponse();
  auto start = TickCount64();
  EXPECT_TRUE(s.Wait());
  EXPECT_LT(TickCount64() - start, 5000u);  // not the 6250 ms limit
}

TEST(Session, ResponseWithoutWaiterGoesToCallbackOrIsDropped) {
  dorrit_test::LogCapture log;
  std::atomic<int> calls{0};
  Session withCb("P", Parameter(), [&](const Package& resp, const Parameter& param) {
    EXPECT_EQ(resp.Result(), "Failure");
    EXPECT_EQ(param.GetString("why"), "x");
    ++calls;
  });
  Package r;
  r.Set("Result", std::string("Failure"));
  Parameter why;
  why.Set("why", "x");
  r.SetParameter(why);
  withCb.SetResponse(r);
  withCb.ProcessResponse();
  // The count is checked with no waiting, which relies on the callback having run before
  // ProcessResponse returns.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(log.Has("Process Response: "));

  Session noCb("P", Parameter(), {});
  noCb.SetResponse(r);
  noCb.ProcessResponse();
  EXPECT_TRUE(log.Has("Call back function was not set, response message drop: "));
}
