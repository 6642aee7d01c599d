// dorrit-bus bench against the real dorrit-router and the real plugin in
// dorrit-host, with counts small enough for any machine. The figures are
// checked for shape and sense only, never for speed.
#include "BenchCommand.h"
#include "BusWire.h"

#include "router/RawClient.h"

#include "e2e/E2eSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace dorrit_bus {
namespace {

using dorrit_test::BesideTestExecutable;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// code stays -1 when dorrit-bus could not be started, which matches none of the exit codes
// expected here.
struct Outcome {
  int code = -1;
  std::string out;  // standard output and error, lines joined with "\n"
};

// Nearest rank takes the sample at position ceil(p/100 * n) of the sorted list and never
// interpolates. For {1, 2, 3}, p50 is at ceil(1.5) = 2, so 2, and p90 at ceil(2.7) = 3, so 3. The
// expected values stand in the order count, p50, p90, p99, max, mean; an empty list must give
// zeros and no division by zero.
TEST(BenchSummary, NearestRankPercentiles) {
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  struct Case {
    std::vector<double> micros;
    LatencySummary want;
  } cases[] = {
      {hundred, {100, 50, 90, 99, 100, 50.5}},
      {{7}, {1, 7, 7, 7, 7, 7}},
      {{1, 2, 3}, {3, 2, 3, 3, 3, 2}},
      {{}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const LatencySummary s = Summarize(c.micros);
    EXPECT_EQ(s.count, c.want.count);
    EXPECT_DOUBLE_EQ(s.p50, c.want.p50) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.p90, c.want.p90) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.p99, c.want.p99) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.max, c.want.max) << c.micros.size();
    EXPECT_DOUBLE_EQ(s.mean, c.want.mean) << c.micros.size();
  }
}

// One router and one platform serve the whole suite, because starting them is slow compared with a
// run. Tests that need another receiver register it under a name of its own and leave the platform
// alone.
class Bench : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    router_ = new e2e::Router;
    stage_ = new e2e::Stage(e2e::BinDir(), kWindows);
    host_ = new e2e::ChildProcess;
    // The router comes first because the host is given its address, which is known only once it
    // runs.
    ASSERT_TRUE(router_->Start()) << router_->Process().Output();
    ASSERT_TRUE(stage_->ok());
    ASSERT_TRUE(host_->Start(e2e::Join(stage_->Bin(), e2e::ExeName("dorrit-host")),
                             {"--address", router_->Address()}));
    // Registration is read from the router's output, not the host's: only then can the router
    // deliver a query. A bench started earlier could find Business_Platform not on the bus and
    // exit 3.
    ASSERT_TRUE(router_->Process().WaitForOutput("registered as [Business_Platform]"))
        << "the platform did not join the bus: " << host_->Output();
  }

  // The host goes first, since it runs from the stage's folder and is connected to the router.
  static void TearDownTestSuite() {
    delete host_;
    delete stage_;
    delete router_;
    host_ = nullptr;
    stage_ = nullptr;
    router_ = nullptr;
  }

  // A process that died in an earlier test is reported here by name and not as a puzzling bench
  // failure.
  void SetUp() override {
    ASSERT_TRUE(router_ && router_->Process().Running()) << "no router";
    ASSERT_TRUE(host_ && host_->Running()) << "no platform";
  }

  // The router's address goes in front of args, so a test can still put a global option such as
  // --timeout before the command. Errors are merged into out, and the joined lines have no newline
  // at the end, which lets a test compare the whole output.
  static Outcome Run(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--router", router_->Address()};
    all.insert(all.end(), args.begin(), args.end());
    dorrit_test::ChildProcess bus(dorrit_test::ChildProcess::Stderr::kMerge);
    Outcome o;
    if (!bus.Start(BesideTestExecutable("dorrit-bus"), all)) return o;
    EXPECT_TRUE(bus.Wait(&o.code, std::chrono::seconds(60))) << "dorrit-bus did not end";
    for (const auto& l : bus.Lines()) o.out += (o.out.empty() ? "" : "\n") + l;
    return o;
  }

  static e2e::Router* router_;
  static e2e::Stage* stage_;
  static e2e::ChildProcess* host_;
};

e2e::Router* Bench::router_ = nullptr;
e2e::Stage* Bench::stage_ = nullptr;
e2e::ChildProcess* Bench::host_ = nullptr;

// The JSON figures: every count done, percentiles ordered, a rate that fits
// the run's own duration. Parallel clients share the counts.
TEST_F(Bench, JsonFiguresOfEveryClientCount) {
  // The counts are totals for the run, not for each client. Neither 40 nor 200 divides by 3, so
  // three clients get uneven shares that must still add up exactly.
  for (const char* clients : {"1", "3"}) {
    const Outcome o = Run({"bench", "--keys", "Language", "CurrentApp", "--trips", "40",
                           "--pipelined", "200", "--window", "16", "--clients", clients,
                           "--json"});
    ASSERT_EQ(o.code, 0) << o.out;
    Json::Value v;
    std::string error;
    ASSERT_TRUE(ParseJson(o.out, &v, &error)) << o.out << ": " << error;
    EXPECT_EQ(v["to"].asString(), "Business_Platform");
    EXPECT_EQ(v["router"].asString(), router_->Address());
    EXPECT_EQ(v["clients"].asInt(), std::stoi(clients));
    ASSERT_EQ(v["keys"].size(), 2u);
    EXPECT_EQ(v["keys"][1].asString(), "CurrentApp");
    const Json::Value& rt = v["round_trips"];
    EXPECT_EQ(rt["count"].asInt(), 40) << o.out;
    EXPECT_GT(rt["p50_us"].asDouble(), 0);
    EXPECT_LE(rt["p50_us"].asDouble(), rt["p90_us"].asDouble());
    EXPECT_LE(rt["p90_us"].asDouble(), rt["p99_us"].asDouble());
    // Equality is normal here: with 40 samples the nearest rank of p99 is ceil(39.6) = 40, the
    // maximum itself.
    EXPECT_LE(rt["p99_us"].asDouble(), rt["max_us"].asDouble());
    // The mean is held to the maximum only, since a few slow trips can lift it above p90.
    EXPECT_LE(rt["mean_us"].asDouble(), rt["max_us"].asDouble());
    const Json::Value& pl = v["pipelined"];
    EXPECT_EQ(pl["count"].asInt(), 200);
    EXPECT_EQ(pl["window"].asInt(), 16);
    ASSERT_GT(pl["seconds"].asDouble(), 0);
    // Rate times duration must give back the count, for example 4000 per second over 0.05 s is
    // 200. The margin of 2 leaves room for rounded figures.
    EXPECT_NEAR(pl["per_second"].asDouble() * pl["seconds"].asDouble(), 200, 2);
  }
}

TEST_F(Bench, TextFiguresAndNoProgressLineOffATerminal) {
  // Without --to, --keys and --clients the run must fall back to the platform, Language and one
  // client, as the heading checked below says.
  const Outcome o = Run({"bench", "--trips", "20", "--pipelined", "100", "--window", "8"});
  ASSERT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find("bench Business_Platform through " + router_->Address() +
                       ": query Language, 1 client"),
            std::string::npos)
      << o.out;
  // Only the fixed text around the figures is matched, because the timings differ on every run.
  for (const char* part : {"round trips  20  p50 ", " us  p90 ", " us  p99 ", " us  max ",
                           "pipelined    100  window 8  ", " queries/s  ("})
    EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
  EXPECT_EQ(o.out.find('\r'), std::string::npos) << "a progress line in a pipe: " << o.out;

  // Either half alone.
  const Outcome trips = Run({"bench", "--trips", "5", "--pipelined", "0"});
  // A count of 0 turns that half off, and its line must then be absent altogether.
  ASSERT_EQ(trips.code, 0) << trips.out;
  EXPECT_EQ(trips.out.find("pipelined"), std::string::npos) << trips.out;
  const Outcome pipe = Run({"bench", "--trips", "0", "--pipelined", "50"});
  ASSERT_EQ(pipe.code, 0) << pipe.out;
  EXPECT_EQ(pipe.out.find("round trips"), std::string::npos) << pipe.out;
  EXPECT_NE(pipe.out.find("pipelined    50"), std::string::npos) << pipe.out;
}

// A receiver not on the bus is said at once (exit 3); no router is exit 2,
// with one line saying which.
TEST_F(Bench, NoAnswerOrNoRouterExitsTwo) {
  const Outcome nobody = Run({"--timeout", "30", "bench", "--to", "NobodyApp", "--trips", "5"});
  EXPECT_EQ(nobody.code, 3);
  // Comparing the whole output also proves that no figures are printed for a run that never began.
  EXPECT_EQ(nobody.out, "dorrit-bus: NobodyApp is not on the bus (dorrit-bus names lists who is)");
  for (const char* clients : {"1", "2"}) {
    // Started directly and not through Run, which would put the suite's live router in front.
    dorrit_test::ChildProcess bus(dorrit_test::ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"),
                          {"--router", "tcp://127.0.0.1:1", "bench", "--clients", clients}));
    int code = -1;
    ASSERT_TRUE(bus.Wait(&code, std::chrono::seconds(60)));
    EXPECT_EQ(code, 2);
    EXPECT_NE(bus.Output().find("dorrit-bus: no router at tcp://127.0.0.1:1"), std::string::npos)
        << bus.Output();
  }
  EXPECT_EQ(Run({"bench", "--window", "0"}).code, 2);  // bad arguments
}

// A stand-in receiver that answers the first `answers` queries, then no more;
// Serve returns once it has answered them all.
class StandIn {
 public:
  // True only once the ping is answered, so name is registered by then and a bench started next
  // finds its receiver.
  bool Join(const std::string& address, const std::string& name) {
    if (!peer_.Connect(address)) return false;
    peer_.Register(name);
    // The router takes the registration before anything later on the connection.
    const Json::Value ping = MakeRequest(name, "Platform", "Query", Json::Value(Json::objectValue), true, 5);
    peer_.SendPackage(ping);
    return peer_.WaitSequence(ping["Sequence"].asString());
  }
  // `answers` is a total over the object's life, as answered_ is never reset: a second Serve(6)
  // would return at once. The 30 s limit applies to each query, not to the whole call. Queries
  // beyond the total stay unanswered.
  bool Serve(int answers) {
    while (answered_ < answers) {
      Json::Value request;
      if (!peer_.WaitFor(
              [&](const Json::Value& p) {
                // Sender and Sequence together identify a request, since two senders may use the
                // same Sequence. Without handled_ a query already answered could be matched and
                // counted again.
                return Text(p, "MsgType") == "Request" && Text(p, "ReqType") == "Query" &&
                       !handled_.count(Text(p, "Sender") + Text(p, "Sequence"));
              },
              &request, std::chrono::seconds(30)))
        return false;
      handled_.insert(Text(request, "Sender") + Text(request, "Sequence"));
      peer_.SendPackage(MakeSuccessResponse(request));
      ++answered_;
    }
    return true;
  }

 private:
  dorrit_test::RawClient peer_;
  std::set<std::string> handled_;
  int answered_ = 0;
};

// Answers that stop coming: the round trips made are printed, marked
// partial, and the run exits 2 saying after how many.
TEST_F(Bench, AnswersThatStopLeavePartialFigures) {
  StandIn fake;
  ASSERT_TRUE(fake.Join(router_->Address(), "Business_StopsAnswering"));
  dorrit_test::ChildProcess bus(dorrit_test::ChildProcess::Stderr::kMerge);
  // The time-out of 1 s keeps the wait for the unanswered sixth round trip short.
  ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"),
                        {"--router", router_->Address(), "--timeout", "1", "bench", "--to",
                         "Business_StopsAnswering", "--trips", "100", "--pipelined", "50"}));
  ASSERT_TRUE(fake.Serve(1 + 5));  // the first query, then five round trips
  int code = -1;
  // fake stays connected until the test ends, so the bench fails for want of an answer and not
  // because its receiver left the bus.
  ASSERT_TRUE(bus.Wait(&code, std::chrono::seconds(60)));
  EXPECT_EQ(code, 2) << bus.Output();
  const std::string out = bus.Output();
  for (const char* part : {", partial: stopped by a failure", "round trips  5 of 100 (partial)  p50 ",
                           "dorrit-bus: no answer from Business_StopsAnswering after 5 of 100 round trips"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  EXPECT_EQ(out.find("pipelined"), std::string::npos) << "the pipelined half never began: " << out;
}

#if !defined(_WIN32)
// Ctrl+C or SIGTERM during the run: the figures so far, marked partial, exit 130.
TEST_F(Bench, InterruptedRunPrintsWhatItMeasured) {
  // The empty string stands for the plain text run, for which no option is added below.
  for (const char* json : {"", "--json"}) {
    StandIn fake;
    ASSERT_TRUE(fake.Join(router_->Address(), "Business_Slow"));
    dorrit_test::ChildProcess bus(dorrit_test::ChildProcess::Stderr::kMerge);
    std::vector<std::string> args{"--router", router_->Address(), "bench", "--to", "Business_Slow",
                                  "--trips", "1000000"};
    if (*json) args.push_back(json);
    ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"), args));
    ASSERT_TRUE(fake.Serve(1 + 10));
    bus.Terminate();
    int code = -1;
    ASSERT_TRUE(bus.Wait(&code, std::chrono::seconds(60)));
    EXPECT_EQ(code, kInterrupted) << bus.Output();
    const std::string out = bus.Output();
    EXPECT_NE(out.find("dorrit-bus: interrupted"), std::string::npos) << out;
    if (*json) {
      Json::Value v;
      std::string error;
      // Standard error is merged in, so only the first line, the JSON document, is parsed; the
      // "interrupted" message follows it.
      ASSERT_TRUE(ParseJson(out.substr(0, out.find('\n')), &v, &error)) << out;
      EXPECT_TRUE(v["partial"].asBool());
      EXPECT_EQ(v["reason"].asString(), "interrupted");
      EXPECT_EQ(v["round_trips"]["of"].asInt(), 1000000);
      EXPECT_GE(v["round_trips"]["count"].asInt(), 10) << out;
      EXPECT_LE(v["round_trips"]["count"].asInt(), 10) << "no answer after the tenth: " << out;
    } else {
      EXPECT_NE(out.find(", partial: interrupted"), std::string::npos) << out;
      EXPECT_NE(out.find("round trips  10 of 1000000 (partial)  p50 "), std::string::npos) << out;
    }
  }
}
#endif

}  // namespace
}  // namespace dorrit_bus
