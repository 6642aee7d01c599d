// dorrit-bus against the real dorrit-router and the real plugin in
// dorrit-host, every program a process of its own, over loopback.
#include "BusWire.h"
#include "BusStage.h"
#include "Recording.h"

#include "router/RawClient.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>

namespace dorrit_bus {
namespace {

using dorrit_test::BesideTestExecutable;
using dorrit_test::ChildProcess;

// The result of one finished run of dorrit-bus. The code stays -1 if the program could not be
// started, which matches none of the exit codes 0, 1 and 2 tested here. Standard error is in the
// text only when Run was asked to merge it.
struct Outcome {
  int code = -1;
  std::string out;  // standard output, lines joined with "\n"
};

// The router and the platform, shared by the suite: the host runs from a
// stage of its own (bin/ beside a copy of the sample conf/), as on the device.
class Bus : public ::testing::Test {
 protected:
  // Starts things in the order they depend on each other: the stage holds the host's program, the
  // router supplies the address, and the host is given that address. A failed ASSERT leaves this
  // function early, and SetUp then finds what is not running.
  static void SetUpTestSuite() {
    stage_ = new dorrit_test::TempDir;
    router_ = new ChildProcess;
    host_ = new ChildProcess;
    const std::string stagedHost = dorrit_test::StageHost(*stage_);
    ASSERT_FALSE(stagedHost.empty()) << "no stage from " << dorrit_test::SourceDir() << "/conf";

    // Port 0 lets the system choose a free port, so suites running side by side do not collide.
    // The real address is therefore known only from the router's output.
    ASSERT_TRUE(router_->Start(BesideTestExecutable("dorrit-router"), {"--listen", "tcp://127.0.0.1:0"}));
    std::string line;
    ASSERT_TRUE(router_->WaitLine("listening on tcp://", &line));
    address_ = line.substr(line.find("tcp://"));
    ASSERT_TRUE(host_->Start(stagedHost, {"--address", address_}));
    // The host process exists before it is on the bus; tests may query the platform only after
    // this line.
    ASSERT_TRUE(router_->WaitLine("registered as [Business_Platform]"))
        << "the platform did not join the bus";
  }

  static void TearDownTestSuite() {
    // The host is ended first, then the router it is connected to, and the directory the host runs
    // from goes last.
    delete host_;  // terminates it
    delete router_;
    delete stage_;
    // Suites derived from Bus use these same static members and set them up again, so none may be
    // left pointing at a deleted object.
    host_ = router_ = nullptr;
    stage_ = nullptr;
  }

  void SetUp() override {
    // Checked before each test, so a process lost in an earlier one is reported as such and not as
    // a wrong answer.
    ASSERT_TRUE(router_ && router_->Running()) << "no router";
    ASSERT_TRUE(host_ && host_->Running()) << "no platform";
  }

  // Runs dorrit-bus to its end (standard error merged into the output when asked).
  static Outcome Run(std::vector<std::string> args, bool withRouter = true,
                     bool mergeErrors = false) {
    // Inserted in front, ahead of the command. A caller that names its own router, or wants none,
    // passes false for withRouter.
    if (withRouter) args.insert(args.begin(), {"--router", address_});
    // Without merging, messages go to the test's own standard error, which leaves the captured
    // text fit to be parsed as JSON.
    ChildProcess bus(mergeErrors ? ChildProcess::Stderr::kMerge : ChildProcess::Stderr::kInherit);
    Outcome o;
    if (!bus.Start(BesideTestExecutable("dorrit-bus"), args)) return o;
    // An EXPECT, since a function returning a value cannot use ASSERT. On a time-out the code is
    // not a valid result, but the failure is already recorded.
    EXPECT_TRUE(bus.Wait(&o.code, std::chrono::seconds(40))) << "dorrit-bus did not end";
    // Joined without a final line end, so a compact answer can be compared by equality and a line
    // end in the text means more than one line.
    for (const auto& l : bus.Lines()) o.out += (o.out.empty() ? "" : "\n") + l;
    return o;
  }

  // A text that does not parse fails the test but still returns a value, so the caller's own
  // checks run as well.
  static Json::Value JsonOf(const Outcome& o) {
    Json::Value v;
    std::string error;
    EXPECT_TRUE(ParseJson(o.out, &v, &error)) << o.out << ": " << error;
    return v;
  }

  // Asks until the compact answer contains `part` (the platform handles
  // reports from other connections asynchronously). An answer without a
  // key asked for (exit 1) is an answer too.
  static bool AnswerBecomes(const std::vector<std::string>& keys, const std::string& part) {
    // The compact form is one line without spaces, so `part` has to be written that way too, with
    // the keys in the order the output has them and not the order asked for.
    std::vector<std::string> args{"query", "--compact"};
    args.insert(args.end(), keys.begin(), keys.end());
    // The deadline is looked at between runs. A run that has begun is allowed to finish, so the
    // whole can last longer than 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      const Outcome o = Run(args);
      // Exit 2 means that no answer came, so that text is not searched and the question is asked
      // again.
      if ((o.code == 0 || o.code == 1) && o.out.find(part) != std::string::npos) return true;
      last = o.out;
    }
    // Shows the last answer, which the caller's EXPECT_TRUE could not.
    ADD_FAILURE() << "last answer: " << last;
    return false;
  }

  // Puts the text into the suite's stage and returns the path that play is given. The stage
  // outlives a single test, so names should differ between tests that must not overwrite each
  // other.
  static std::string WriteScenario(const std::string& name, const std::string& text) {
    EXPECT_TRUE(stage_->Write(name, text));
    return stage_->File(name);
  }

  static dorrit_test::TempDir* stage_;
  static ChildProcess* router_;
  static ChildProcess* host_;
  // The address the router reported when it started; Run adds it to the command line, and tests
  // that start a process themselves pass it on.
  static std::string address_;
};

dorrit_test::TempDir* Bus::stage_ = nullptr;
ChildProcess* Bus::router_ = nullptr;
ChildProcess* Bus::host_ = nullptr;
std::string Bus::address_;

TEST_F(Bus, QueryPrintsTheAnswerAsJson) {
  const Outcome o = Run({"query", "Language", "ToolbarPosOffset"});
  ASSERT_EQ(o.code, 0) << o.out;
  // Run drops the last line end, so one found here shows that the answer spans several lines.
  EXPECT_NE(o.out.find('\n'), std::string::npos) << "indented: " << o.out;
  const Json::Value answer = JsonOf(o);
  EXPECT_EQ(answer["Language"].asString(), "zh_CN");  // from the staged conf/
  // The type is asserted first, so the value below is read from a real integer and not converted
  // from something else.
  ASSERT_TRUE(answer["ToolbarPosOffset"]["VCenterPostilHOffset"].isInt());
  EXPECT_EQ(answer["ToolbarPosOffset"]["VCenterPostilHOffset"].asInt(), -20);

  const Outcome compact = Run({"query", "--compact", "Language"});
  ASSERT_EQ(compact.code, 0);
  // Equality also shows that nothing else was written to standard output.
  EXPECT_EQ(compact.out, R"({"Language":"zh_CN"})");
}

// Names the platform ignores are sent all the same, with a warning naming
// the nearest known names; an answer that lacks a key the platform does not
// know, or a Success to an action nothing handles, exits 1.
TEST_F(Bus, NamesThePlatformIgnoresAreWarnedAbout) {
  // Each row is one command line, its exit code and the lines it must print. A row without lines
  // demands that there be no warning at all. The rows run in order against one platform, so the
  // start of ChromApp has to precede its stop.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> lines;  // each a whole line of the merged output
  } cases[] = {
      {{"query", "--compact", "Languge", "Language"}, 1,
       {"dorrit-bus: warning: the platform answers no query key \"Languge\" (nearest: Language)",
        R"({"Language":"zh_CN"})", "dorrit-bus: Business_Platform answered nothing for Languge"}},
      {{"query", "--compact", "NoSuchKey"}, 1,
       {"dorrit-bus: warning: the platform answers no query key \"NoSuchKey\"", "{}",
        "dorrit-bus: Business_Platform answered nothing for NoSuchKey"}},
      {{"event", "Nonsense", "--wait"}, 1,
       {"dorrit-bus: warning: the platform handles no action \"Nonsense\"; it accepts the event and does nothing",
        "dorrit-bus: Business_Platform answered Success to \"Nonsense\", an action it does not handle"}},
      {{"event", "reset"}, 0,
       {"dorrit-bus: warning: the platform handles no action \"reset\"; it accepts the event and does "
        "nothing (nearest: Reset)"}},
      {{"state", "ChromApp", "start"}, 0,
       {"dorrit-bus: warning: no application \"ChromApp\" in the catalogue (nearest: ChromeApp); "
        "reported as Business_ChromApp all the same"}},
      {{"state", "ChromApp", "stop"}, 0,  // and the stack is left as it was
       {"dorrit-bus: warning: no application \"ChromApp\" in the catalogue (nearest: ChromeApp); "
        "reported as Business_ChromApp all the same"}},
      {{"event", "Reset", "--wait"}, 0, {}},
  };
  for (const Case& c : cases) {
    // Merged, because the warnings have to be found in the same text as the answers.
    const Outcome o = Run(c.args, true, true);
    EXPECT_EQ(o.code, c.code) << c.args[0] << " " << c.args[1] << "\n" << o.out;
    // Wrapping both the output and the wanted line in line ends makes the search match whole
    // lines, the first and last included. "{}" is thus not found inside a longer line.
    for (const auto& line : c.lines)
      EXPECT_NE(("\n" + o.out + "\n").find("\n" + line + "\n"), std::string::npos)
          << line << "\n---\n" << o.out;
    if (c.lines.empty()) {
      EXPECT_EQ(o.out.find("warning"), std::string::npos) << o.out;
    }
    // On a pipe, nothing says what was sent.
    EXPECT_EQ(o.out.find("sent "), std::string::npos) << o.out;
  }
}

// A key the platform knows but has no value for now ("CurrentApp" with an
// empty business stack, "SecondaryScreen" with no second screen reported) is
// simply absent from the answer: that is an answer, exit 0.
TEST_F(Bus, AKnownKeyWithoutAValueIsAnAnswer) {
  ASSERT_EQ(Run({"event", "Reset", "--wait"}).code, 0);  // the stack is empty after it
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"CurrentApp"}, {"SecondaryScreen"},
        {"CurrentApp", "SecondaryScreen", "Language"}}) {
    std::vector<std::string> args{"query", "--compact"};
    args.insert(args.end(), keys.begin(), keys.end());
    const Outcome o = Run(args, true, true);
    EXPECT_EQ(o.code, 0) << keys[0] << ": " << o.out;
    EXPECT_EQ(o.out.find("answered nothing"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("CurrentApp"), std::string::npos) << o.out;
  }
  EXPECT_EQ(Run({"query", "--compact", "CurrentApp", "Language"}).out, R"({"Language":"zh_CN"})");
}

TEST_F(Bus, StateReportsMoveTheBusinessStack) {
  // The platform is shared by the suite and keeps what earlier tests reported, so the stack is
  // reset before anything is built on it.
  ASSERT_EQ(Run({"event", "Reset", "--wait"}).code, 0);
  // The trailing name=value pair is a status sent with the report; it can then be queried like any
  // other key.
  ASSERT_EQ(Run({"state", "ChromeApp", "start", "ChromeAppStatus=InUse"}).code, 0);
  // The keys come back in alphabetical order, ChromeAppStatus before CurrentApp, although they
  // were asked for the other way round.
  EXPECT_TRUE(AnswerBecomes({"CurrentApp", "ChromeAppStatus"},
                            R"({"ChromeAppStatus":"InUse","CurrentApp":"ChromeApp"})"));
  ASSERT_EQ(Run({"state", "MeetingApp", "start", "MeetingStatus=InUse"}).code, 0);
  EXPECT_TRUE(AnswerBecomes({"CurrentApp"}, R"("CurrentApp":"MeetingApp")"));
  // After this the expected answer has no CurrentApp at all. The query then exits 1 for the key
  // left out, which AnswerBecomes accepts as an answer.
  ASSERT_EQ(Run({"state", "MeetingApp", "stop", "--count", "0", "MeetingStatus=UnUsed"}).code, 0);
  // The browser below is activated and leaves the stack until it reports again.
  EXPECT_TRUE(AnswerBecomes({"MeetingStatus", "CurrentApp"}, R"({"MeetingStatus":"UnUsed"})"));
}

TEST_F(Bus, EventsAreAnsweredWhenAskedTo) {
  // Covers an action without a parameter, one with a parameter, and one raised without waiting.
  // Naming the type of the first element lets the compiler deduce the type of the list.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"event", "Reset", "--wait"},
        {"event", "PlatformXmlConfig", "--param", R"({"KeyXmlConfig":"k"})", "--wait"},
        {"event", "Reset"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 0) << args[1] << ": " << o.out;
  }
}

TEST_F(Bus, FailureAnswerExitsOne) {
  // A receiver played by the test itself, so that it can answer with a failure of its own making.
  dorrit_test::RawClient fake;
  ASSERT_TRUE(fake.Connect(address_));
  fake.Register("Business_FakeApp");
  // The router takes the registration before anything later on the connection.
  const Json::Value ping = MakeRequest("Business_FakeApp", "Platform", "Query",
                                       Json::Value(Json::objectValue), true, 5);
  // The event sent below needs a receiver that is already registered; the answer to this query
  // proves that it is.
  fake.SendPackage(ping);
  ASSERT_TRUE(fake.WaitSequence(ping["Sequence"].asString()));

  // Not started through Run, which would block until the program ends: the test has to answer
  // while dorrit-bus is waiting.
  ChildProcess bus;
  ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"),
                        {"--router", address_, "event", "Ping", "--to", "FakeApp", "--wait"}));
  Json::Value request;
  ASSERT_TRUE(fake.WaitFor(
      [](const Json::Value& p) { return Text(p, "ReqType") == "Event" && Text(p, "MsgType") == "Request"; },
      &request));
  // Begins as a proper response to this very request, and then only the result fields are changed
  // to a failure.
  Json::Value failure = MakeSuccessResponse(request);
  failure["Result"] = "Failure";
  failure["ErrCode"] = "999";
  failure["ErrMsg"] = "Action [Ping] is not defined";
  fake.SendPackage(failure);
  int code = -1;
  ASSERT_TRUE(bus.Wait(&code));
  // A receiver that answers with a failure gives 1, whereas no answer at all gives 2.
  EXPECT_EQ(code, 1);
}

TEST_F(Bus, NoRouterOrNoAnswerExitsTwo) {
  EXPECT_EQ(Run({"--router", "tcp://127.0.0.1:1", "query", "Language"}, false).code, 2);
  EXPECT_EQ(Run({"query", "Language"}, false).code, 2);  // no address at all
  EXPECT_EQ(Run({"--router", "sock://" + stage_->File("no-such-file"), "--timeout", "1", "query",
                 "Language"},
                false)
                .code,
            2);
  EXPECT_EQ(Run({"query"}).code, 2);  // bad arguments
}

// A receiver nobody has registered: the router says so at once (long before
// the time-out of 60 s), and so does every sending command, with its own
// exit status.
TEST_F(Bus, AReceiverNotOnTheBusIsSaidAtOnce) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "Language", "--to", "NobodyApp"},
        {"event", "Ping", "--to", "NobodyApp", "--wait"},
        {"event", "Ping", "--to", "NobodyApp"},
        {"status", "--to", "NobodyApp"},
        {"state", "ChromeApp", "start", "--to", "NobodyApp"}}) {
    std::vector<std::string> all{"--router", address_, "--timeout", "60"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess bus(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"), all));
    int code = -1;
    ASSERT_TRUE(bus.Wait(&code, std::chrono::seconds(30))) << args[0] << ": waited for the time-out";
    EXPECT_EQ(code, 3) << args[0] << ": " << bus.Output();
    EXPECT_NE(bus.Output().find("dorrit-bus: NobodyApp is not on the bus"), std::string::npos)
        << bus.Output();
  }
  // Delivered ones are not affected.
  EXPECT_EQ(Run({"state", "ChromeApp", "start"}).code, 0);
  EXPECT_EQ(Run({"event", "Reset"}).code, 0);
}

// The address file is read by its name, in a folder named with any letters
// (on Windows by the wide name); a file that gives no router says which file
// and why.
TEST_F(Bus, SockAddressIsReadFromItsFile) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::u8path(stage_->File("会议室 réunion")), ec);
  const std::string folder = stage_->File("会议室 réunion") + "/";
  ASSERT_TRUE(stage_->Write("会议室 réunion/router.addr", address_ + "\n"));
  const Outcome o = Run({"--router", "sock://" + folder + "router.addr", "query", "--compact",
                         "Language"},
                        false);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, R"({"Language":"zh_CN"})");

  ASSERT_TRUE(stage_->Write("garbage.addr", "nonsense\n"));
  ASSERT_TRUE(stage_->Write("dead.addr", "tcp://127.0.0.1:1\n"));
  const struct {
    std::string file, says;
  } cases[] = {
      {folder + "nope.addr", folder + "nope.addr: no such file"},
      {stage_->File("garbage.addr"), stage_->File("garbage.addr") + " holds no router address (\"nonsense\""},
      {stage_->File("dead.addr"), "no router at tcp://127.0.0.1:1 (from " + stage_->File("dead.addr") + "): "},
  };
  for (const auto& c : cases) {
    const Outcome bad =
        Run({"--router", "sock://" + c.file, "--timeout", "1", "query", "Language"}, false, true);
    EXPECT_EQ(bad.code, 2) << bad.out;
    EXPECT_NE(bad.out.find("dorrit-bus: " + c.says), std::string::npos) << bad.out;
  }
}

TEST_F(Bus, MonitorPrintsOneLinePerPackage) {
  ChildProcess monitor(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(monitor.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "monitor"}));
  ASSERT_TRUE(monitor.WaitLine("monitoring tcp://"));  // (standard error merged)
  // Once a query shows up, the monitor's registration has been taken.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (monitor.Count("Request Query  Language") == 0 && std::chrono::steady_clock::now() < deadline)
    Run({"query", "Language"});
  ASSERT_GT(monitor.Count("Request Query  Language"), 0);

  ASSERT_EQ(Run({"state", "MeetingApp", "start", "MeetingStatus=InUse"}).code, 0);
  EXPECT_TRUE(monitor.WaitLine(
      R"(Business_MeetingApp -> Business_Platform  Request Event  StateChanged {"BusinessStatus":"Start","MeetingStatus":"InUse","State":"Activate"})"));
  EXPECT_TRUE(monitor.WaitLine(
      R"(Business_Platform -> Business_ProjectorApp  Request Event  AppChanged {"CurrentApp":"MeetingApp","MeetingStatus":"InUse"})"));
  EXPECT_TRUE(monitor.WaitLine(R"(Business_Platform -> dorrit-bus-)"));  // the answers
  for (const auto& line : monitor.Lines()) {
    if (line.rfind("monitoring", 0) == 0) continue;
    EXPECT_EQ(line.size() > 14 && line[2] == ':' && line[5] == ':' && line[8] == '.', true)
        << "starts with the time: " << line;
  }
  monitor.Terminate();
  int code = -1;
  ASSERT_TRUE(monitor.Wait(&code));
#if !defined(_WIN32)
  EXPECT_EQ(code, 0) << "SIGTERM ends the monitor cleanly";
#endif
}

// A stand-in answers for its application from its table, so the platform's
// own calls to that application can be tried without it; names --watch
// sees the stand-in come and go.
TEST_F(Bus, AStandInAnswersForItsApplication) {
  ChildProcess watch(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(watch.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "names", "--watch"}));
  ASSERT_TRUE(watch.WaitLine("Business_Platform")) << watch.Output();  // the names already there

  const std::string table = WriteScenario("table.json", R"({"query": {"HomepageStatus": "Shown"},
      "event": {"Ping": {"Pong": true}, "Boom": {"Result": "Failure", "ErrCode": "42", "ErrMsg": "no"}}})");
  ChildProcess standIn(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(standIn.Start(BesideTestExecutable("dorrit-bus"),
                            {"--router", address_, "reply", "--as", "HomepageApp", table}));
  ASSERT_TRUE(standIn.WaitLine("answering as Business_HomepageApp from ")) << standIn.Output();
  EXPECT_TRUE(watch.WaitLine("+ Business_HomepageApp (connection ")) << watch.Output();

  const Outcome query = Run({"query", "--compact", "HomepageStatus", "--to", "HomepageApp"});
  EXPECT_EQ(query.code, 0) << query.out;
  EXPECT_EQ(query.out, R"({"HomepageStatus":"Shown"})");
  const Outcome ping = Run({"event", "Ping", "--to", "HomepageApp", "--wait"});
  EXPECT_EQ(ping.code, 0);
  EXPECT_EQ(JsonOf(ping)["Pong"].asBool(), true) << ping.out;
  const Outcome boom = Run({"event", "Boom", "--to", "HomepageApp", "--wait"}, true, true);
  EXPECT_EQ(boom.code, 1) << boom.out;
  EXPECT_NE(boom.out.find("answered Failure 42: no"), std::string::npos) << boom.out;
  // An action the table lacks is answered Success, without a Parameter.
  const Outcome other = Run({"event", "Other", "--to", "HomepageApp", "--wait"});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.out, "");
  EXPECT_TRUE(standIn.WaitLine("(no entry for Other)")) << standIn.Output();

  // The platform's own call: a Reset activates the home page.
  ASSERT_EQ(Run({"event", "Reset", "--wait"}).code, 0);
  EXPECT_TRUE(standIn.WaitLine("Business_Platform -> Business_HomepageApp  Request Event  Activate"))
      << standIn.Output();

  standIn.Terminate();
  int code = -1;
  EXPECT_TRUE(standIn.Wait(&code));
  EXPECT_TRUE(watch.WaitLine("- Business_HomepageApp (connection ")) << watch.Output();
  watch.Terminate();
  EXPECT_TRUE(watch.Wait(&code));
}

// Names in a monitor's filters and a report's status members are checked
// as query and event check theirs; --count stops the monitor.
TEST_F(Bus, MonitorChecksItsNamesAndStopsAfterItsCount) {
  ChildProcess typos(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(typos.Start(BesideTestExecutable("dorrit-bus"),
                          {"--router", address_, "monitor", "--sender", "Chrome", "--key",
                           "Langauge", "--action", "Rest", "--sender", "Business_*"}));
  ASSERT_TRUE(typos.WaitLine("monitoring tcp://")) << typos.Output();
  for (const char* line :
       {"dorrit-bus: warning: no application \"Chrome\" in the catalogue (nearest: ChromeApp)",
        "dorrit-bus: warning: the platform answers no query key \"Langauge\" (nearest: Language)",
        "dorrit-bus: warning: no action \"Rest\" is known on the bus (nearest: Reset"})
    EXPECT_NE(typos.Output().find(line), std::string::npos) << line << "\n" << typos.Output();
  EXPECT_EQ(typos.Output().find("Business_*"), std::string::npos) << "a wildcard is no typo";
  typos.Terminate();

  ChildProcess monitor(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(monitor.Start(BesideTestExecutable("dorrit-bus"),
                            {"--router", address_, "monitor", "--sender", "Business_Chrome*",
                             "--type", "event", "--count", "1"}));
  ASSERT_TRUE(monitor.WaitLine("monitoring tcp://")) << monitor.Output();
  const Outcome report = Run({"state", "ChromeApp", "start", "MeetingStatu=InUse"}, true, true);
  EXPECT_EQ(report.code, 0) << report.out;
  EXPECT_NE(report.out.find("the platform stores no status \"MeetingStatu\" (nearest: MeetingStatus"),
            std::string::npos)
      << report.out;
  int code = -1;
  ASSERT_TRUE(monitor.Wait(&code)) << "--count 1 did not stop it:\n" << monitor.Output();
  EXPECT_EQ(code, 0);
  EXPECT_NE(monitor.Output().find("Business_ChromeApp -> Business_Platform  Request Event  StateChanged"),
            std::string::npos)
      << monitor.Output();
  EXPECT_EQ(Run({"--as", "All", "query", "Language"}).code, 2);
  EXPECT_EQ(Run({"--as", "Platform", "query", "Language"}).code, 2);
}

// A name that leaves the bus shows in the monitor as it goes (the router
// tells its monitors), and the filters take it by the name it tells of.
TEST_F(Bus, MonitorShowsNamesGoing) {
  ChildProcess monitor(ChildProcess::Stderr::kMerge);
  const int monitors = router_->Count("registered as [Monitor-");
  ASSERT_TRUE(monitor.Start(BesideTestExecutable("dorrit-bus"),
                            {"--router", address_, "monitor", "--sender", "Business_Leav*",
                             "--type", "RegTrace", "--count", "2"}));
  ASSERT_TRUE(monitor.WaitLine("monitoring tcp://")) << monitor.Output();
  ASSERT_TRUE(router_->WaitCount("registered as [Monitor-", monitors + 1));
  // Another name comes and goes first: the filter leaves it out.
  ASSERT_EQ(Run({"--as", "Business_Stayer", "query", "Language"}).code, 0);
  ASSERT_EQ(Run({"--as", "Business_Leaver", "query", "Language"}).code, 0);
  int code = -1;
  ASSERT_TRUE(monitor.Wait(&code)) << "--count 2 did not stop it:\n" << monitor.Output();
  EXPECT_EQ(code, 0);
  EXPECT_NE(monitor.Output().find("Business_Leaver -> Platform  Request RegTrace  registration"),
            std::string::npos)
      << monitor.Output();
  EXPECT_NE(monitor.Output().find("  - Business_Leaver left (connection "), std::string::npos)
      << monitor.Output();
  EXPECT_NE(monitor.Output().find(": peer closed)"), std::string::npos) << monitor.Output();
  EXPECT_EQ(monitor.Output().find("Business_Stayer"), std::string::npos) << monitor.Output();

  // Unfiltered, a recording line (--json) carries the notice whole.
  ChildProcess json;
  const int before = router_->Count("registered as [Monitor-");
  ASSERT_TRUE(json.Start(BesideTestExecutable("dorrit-bus"),
                         {"--router", address_, "monitor", "--json", "--action", "NameOwnerChanged", "--sender", "Business_Leaver",
                          "--count", "1"}));
  ASSERT_TRUE(router_->WaitCount("registered as [Monitor-", before + 1));
  ASSERT_EQ(Run({"--as", "Business_Leaver", "query", "Language"}).code, 0);
  ASSERT_TRUE(json.Wait(&code)) << json.Output();
  const Recording r = ParseRecording(json.Output());
  ASSERT_EQ(r.packages.size(), 1u) << json.Output();
  const Json::Value& inner = r.packages[0].package["Parameter"]["Parameter"];
  EXPECT_EQ(inner["Name"].asString(), "Business_Leaver") << json.Output();
  EXPECT_EQ(inner["Change"].asString(), "left");
}

TEST_F(Bus, MonitorJsonPrintsPackages) {
  ChildProcess monitor;
  ASSERT_TRUE(monitor.Start(BesideTestExecutable("dorrit-bus"),
                            {"--router", address_, "monitor", "--json"}));
  // There is no opening line to wait for in this test, so the first query to be printed is the
  // sign that the monitor is registered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The text searched for is raw compact JSON, with no space after the colon.
  while (monitor.Count("\"ReqType\":\"Query\"") == 0 && std::chrono::steady_clock::now() < deadline)
    Run({"query", "Language"});
  ASSERT_GT(monitor.Count("\"ReqType\":\"Query\""), 0);
  // Each line is one of a recording, its time first: chart and scenario read them.
  for (const auto& line : monitor.Lines()) {
    Json::Value p;
    std::string error;
    EXPECT_TRUE(ParseJson(line, &p, &error)) << line;
    // The prefix has to be tested on the text, since a parsed object no longer shows the order of
    // its keys.
    EXPECT_EQ(line.rfind("{\"time_us\":", 0), 0u) << line;
    EXPECT_TRUE(p["time_us"].isIntegral()) << line;
    EXPECT_TRUE(p["package"].isObject()) << line;
  }
  // The captured lines are put back together as a recording and read with the parser for
  // recordings. A skipped count of 0 means that it understood each line.
  std::string all;
  for (const auto& line : monitor.Lines()) all += line + "\n";
  EXPECT_FALSE(ParseRecording(all).packages.empty());
  EXPECT_EQ(ParseRecording(all).skipped, 0u);
}

// A filtered monitor prints only what its criteria keep, and the answers
// to the requests it kept.
TEST_F(Bus, MonitorKeepsWhatItsFiltersMatch) {
  ChildProcess monitor(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(monitor.Start(BesideTestExecutable("dorrit-bus"),
                            {"--router", address_, "monitor", "--key", "MeetingType", "--action",
                             "AppChanged", "--key", "shareType"}));
  ASSERT_TRUE(monitor.WaitLine("monitoring tcp://"));  // (standard error merged)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (monitor.Count("Request Query  MeetingType") == 0 && std::chrono::steady_clock::now() < deadline)
    Run({"query", "MeetingType"});
  ASSERT_GT(monitor.Count("Request Query  MeetingType"), 0);
  ASSERT_EQ(Run({"query", "Language"}).code, 0);
  ASSERT_EQ(Run({"query", "shareType"}).code, 0);
  ASSERT_EQ(Run({"state", "ProjectorApp", "start"}).code, 0);
  ASSERT_TRUE(monitor.WaitLine("Request Event  AppChanged"));
  ASSERT_TRUE(monitor.WaitLine("Request Query  shareType"));
  ASSERT_TRUE(monitor.WaitLine("Response Query  Success {\"shareType\""));
  for (const auto& line : monitor.Lines()) {
    EXPECT_EQ(line.find("Language"), std::string::npos) << line;
    EXPECT_EQ(line.find("StateChanged"), std::string::npos) << line;
  }
  ASSERT_EQ(Run({"state", "ProjectorApp", "stop"}).code, 0);
}

#if !defined(_WIN32)
// On a terminal (a pseudo-terminal from script(1)): state and event say
// what they sent, unless --quiet; ok and FAIL are in colour, unless NO_COLOR.
TEST_F(Bus, OnATerminalSaysWhatItSentAndColours) {
  if (!std::filesystem::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) for a terminal";
  const std::string bus = BesideTestExecutable("dorrit-bus") + " --router " + address_ + " ";
  auto onTerminal = [&](const std::string& command, bool noColor = false) {
    ChildProcess term(ChildProcess::Stderr::kMerge);
    std::vector<std::pair<std::string, std::string>> env{{"TERM", "xterm"}, {"NO_COLOR", ""}};
    if (noColor) env.back().second = "1";
    Outcome o;
    if (!term.Start("/usr/bin/script", {"-qec", bus + command, "/dev/null"}, env)) return o;
    EXPECT_TRUE(term.Wait(&o.code, std::chrono::seconds(40)));
    o.out = term.Output();
    return o;
  };
  Outcome o = onTerminal("event Reset");
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find(" -> Business_Platform  Request Event  Reset"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("sent dorrit-bus-"), 0u) << o.out;
  o = onTerminal("event Reset --quiet");
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(o.out.find("sent "), std::string::npos) << o.out;
  // With --wait the answer shows too, even one without a Parameter.
  o = onTerminal("event Reset --wait");
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_NE(o.out.find("answer: Success"), std::string::npos) << o.out;

  const std::string scenario = WriteScenario("colours.json", R"({"steps":[
      {"query":["Language"],"expect":{"Language":"zh_CN"}},
      {"query":["Language"],"expect":{"Language":"xx"}}]})");
  o = onTerminal("play " + scenario);
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(o.out.find("    \x1b[32mok\x1b[0m   answer contains"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("    \x1b[31mFAIL\x1b[0m expected the answer"), std::string::npos) << o.out;
  o = onTerminal("play " + scenario, true);
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(o.out.find("    FAIL expected the answer"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << "NO_COLOR: " << o.out;
}
#endif

// The results for machines: JUnit XML beside the transcript, or JSON
// instead of it; the steps after the failing one are skipped.
TEST_F(Bus, PlayReportsAsJunitAndJson) {
  // The heading holds characters that XML must escape. Of the five entries the two "say" ones are
  // headings and not tests, which leaves one passed, one failed and one skipped.
  const std::string scenario = WriteScenario("report.json", R"({"steps":[
      {"say":"Language <&>"},
      {"query":["Language"],"expect":{"Language":"zh_CN"}},
      {"query":["Language"],"expect":{"Language":"xx"}},
      {"say":"after"},
      {"event":"Reset"}]})");
  const std::string junit = stage_->File("report.xml");
  const Outcome o = Run({"play", scenario, "--junit", junit});
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(o.out.find("FAIL expected the answer"), std::string::npos) << "the transcript stays";
  // Read after Run has returned, so the program has ended and the report is complete.
  std::ifstream in(junit, std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  // Step numbers count the headings too: the first query is step 2 and the event is step 5,
  // although the suite has three tests. A heading becomes the last part of the class name for the
  // steps below it.
  for (const char* part :
       {"<testsuite name=\"report.json\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\"",
        "<testcase classname=\"report.json.Language &lt;&amp;&gt;\" name=\"step 2: player asks the platform for Language\"",
        "<failure message=\"step 3: the answer lacks {&quot;Language&quot;:&quot;xx&quot;}\">",
        "<testcase classname=\"report.json.after\" name=\"step 5: player raises Reset to the platform\"",
        "<skipped message="})
    EXPECT_NE(xml.str().find(part), std::string::npos) << part << "\n" << xml.str();

  const Outcome j = Run({"play", "--json", scenario});
  EXPECT_EQ(j.code, 1) << j.out;
  // The whole output has to parse, so a transcript printed beside the JSON would fail here.
  const Json::Value doc = JsonOf(j);
  EXPECT_EQ(doc["scenario"].asString(), "report.json");
  EXPECT_EQ(doc["status"].asInt(), 1);
  EXPECT_FALSE(doc["passed"].asBool());
  // Asserted, because the checks below index into the three steps.
  ASSERT_EQ(doc["steps"].size(), 3u) << j.out;
  EXPECT_EQ(doc["steps"][0]["outcome"].asString(), "passed");
  EXPECT_EQ(doc["steps"][1]["outcome"].asString(), "failed");
  // The position in the array skips headings but the index does not: element 1 is step 3 of the
  // file.
  EXPECT_EQ(doc["steps"][1]["index"].asInt(), 3);
  EXPECT_EQ(doc["steps"][2]["outcome"].asString(), "skipped");
  EXPECT_EQ(doc["steps"][2]["heading"].asString(), "after");

  // Without a router the exit code is 2, but the JSON is still written, and its first step is an
  // "error" and not a "failed" expectation.
  const Outcome none = Run({"--router", "tcp://127.0.0.1:1", "play", "--json", scenario}, false);
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(JsonOf(none)["steps"][0]["outcome"].asString(), "error");
}

// A path inside a JSON text.
std::string JsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No temporary file of a write is left in the folder.
bool NoPartialFiles(const std::string& folder) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().find(".part-") != std::string::npos) return false;
  return true;
}

// What a command writes never takes the place of what it reads, and a
// command that fails leaves an existing file as it was.
TEST_F(Bus, OutputsNeverReplaceTheirInputs) {
  const std::string line =
      R"({"time_us":1700000000000000,"package":{"Sender":"Business_ChromeApp","Receiver":)"
      R"("Business_Platform","MsgType":"Request","ReqType":"Query","Sequence":"SEQ000001",)"
      R"("Parameter":{"Language":""}}})";
  ASSERT_TRUE(stage_->Write("keep.jsonl", line + "\n"));
  const std::string rec = stage_->File("keep.jsonl");
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"chart", rec, "-o", rec}, "is the recording itself"},
      {{"scenario", rec, "-o", rec}, "is the recording itself"},
      {{"--router", "tcp://127.0.0.1:1", "--timeout", "1", "record", rec}, "127.0.0.1:1"},
      {{"play", rec, "--junit", rec}, "is the scenario itself"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args, false, true);
    EXPECT_EQ(o.code, 2) << c.args[0] << ": " << o.out;
    EXPECT_NE(o.out.find(c.reason), std::string::npos) << o.out;
    EXPECT_EQ(ReadAll(rec), line + "\n") << c.args[0] << " changed its input";
  }
  // Into a folder that does not exist: refused before anything is played.
  const std::string marker = stage_->File("played.txt");
  const std::string scenario = WriteScenario("junit-nowhere.json",
      R"({"steps":[{"write":")" + JsonPath(marker) + R"(","text":"played"}]})");
  const Outcome o = Run({"play", scenario, "--junit", stage_->File("nowhere/r.xml")}, true, true);
  EXPECT_EQ(o.code, 2) << o.out;
  EXPECT_NE(o.out.find("no such folder"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(marker)) << "played before refusing";
  // A recording into a folder that does not exist is refused before it
  // starts, not at its first package.
  const Outcome nowhere = Run({"record", stage_->File("nowhere/bus.jsonl")}, true, true);
  EXPECT_EQ(nowhere.code, 2) << nowhere.out;
  EXPECT_NE(nowhere.out.find("no such folder"), std::string::npos) << nowhere.out;
  EXPECT_EQ(nowhere.out.find("recording "), std::string::npos) << nowhere.out;
  EXPECT_TRUE(NoPartialFiles(stage_->Path()));
}

// A play that stops short puts back the files its steps changed.
TEST_F(Bus, PlayPutsBackTheFilesItChanged) {
  ASSERT_TRUE(stage_->Write("edited.txt", "as shipped\n"));
  const std::string edited = stage_->File("edited.txt");
  const std::string created = stage_->File("created.txt");
  const std::string scenario = WriteScenario("edits.json", R"({"steps":[
      {"write":")" + JsonPath(edited) + R"(","append":"-- edited\n"},
      {"write":")" + JsonPath(created) + R"(","text":"new"},
      {"write":")" + JsonPath(edited) + R"(","append":"-- twice\n"},
      {"query":["Language"],"expect":{"Language":"xx"}}]})");
  const Outcome o = Run({"play", scenario});
  EXPECT_EQ(o.code, 1) << o.out;
  EXPECT_NE(o.out.find("put back " + edited), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("removed " + created), std::string::npos) << o.out;
  EXPECT_EQ(ReadAll(edited), "as shipped\n");
  EXPECT_FALSE(std::filesystem::exists(created));
}

#ifndef _WIN32
// Ctrl+C, SIGTERM or a closed terminal in the middle of a play: the files
// back, exit 130. (Under Wine: CrossTarget.AnInterruptedPlayUnderWine...)
TEST_F(Bus, InterruptedPlayPutsBackTheFilesItChanged) {
  // SIGTERM, Ctrl+C, and the terminal closing under it.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    ASSERT_TRUE(stage_->Write("script.lua", "-- shipped\n"));
    const std::string script = stage_->File("script.lua");
    const std::string scenario = WriteScenario("interrupted.json", R"({"steps":[
        {"write":")" + script + R"(","append":"-- edited\n"},
        {"pause":60}]})");
    ChildProcess bus(ChildProcess::Stderr::kMerge);
    ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "play", scenario}));
    ASSERT_TRUE(bus.WaitLine("pause 60 s")) << bus.Output();
    EXPECT_EQ(ReadAll(script), "-- shipped\n-- edited\n");
    ASSERT_EQ(::kill(static_cast<pid_t>(bus.Id()), signal), 0);
    int code = -1;
    ASSERT_TRUE(bus.Wait(&code)) << bus.Output();
    EXPECT_EQ(code, 130) << bus.Output();
    EXPECT_NE(bus.Output().find("put back " + script), std::string::npos) << bus.Output();
    EXPECT_EQ(ReadAll(script), "-- shipped\n");
  }
}
#endif

// One scenario and what playing it must give. The name serves both as file name and as test name,
// so it must be unique and made of letters, digits and underscores.
struct PlayCase {
  const char* name;
  const char* scenario;
  int code;
  std::vector<const char*> lines;  // parts of the transcript
};

// Inherits the suite setup, so these cases get a router and platform of their own, apart from
// those of the Bus tests. Within the suite the cases share them, along with any state a scenario
// leaves.
class Play : public Bus, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(Play, ChecksTheExpectations) {
  const PlayCase& c = GetParam();
  const Outcome o = Run({"play", WriteScenario(std::string(c.name) + ".json", c.scenario)});
  EXPECT_EQ(o.code, c.code) << o.out;
  // Each part may be anywhere in the transcript; their order is not checked.
  for (const char* part : c.lines) EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
}

// The first case meets every expectation, including an event that must be absent. The next three
// each leave one kind unmet, an event, an absence and an answer, and exit 1. The last has a step
// that is no known kind and exits 2, like bad arguments, with no transcript text required.
INSTANTIATE_TEST_SUITE_P(
    Cases, Play,
    ::testing::Values(
        PlayCase{"met", R"({"steps":[
            {"say":"Home page"},
            {"event":"Reset"},
            {"expect":"event","to":"HomepageApp","action":"Activate"},
            {"state":"HomepageApp","phase":"start","status":{"HomepageStatus":"InUse"}},
            {"expect":"event","to":"ProjectorApp","action":"AppChanged","parameter":{"CurrentApp":"HomepageApp"}},
            {"expect":"event","to":"HomepageApp","action":"Activate","absent":true},
            {"query":["CurrentApp","HomepageStatus"],"expect":{"CurrentApp":"HomepageApp","HomepageStatus":"InUse"}},
            {"event":"WebSocketConnCng","as":"ProjectorApp","parameter":{"State":"Up"}},
            {"expect":"ability","to":"Platform","action":"WebSocketConnCng","parameter":{"State":"Up"}},
            {"event":"Ping","as":"ChromeApp","to":"MeetingApp","wait":true},
            {"event":"Ping","as":"MeetingApp","to":"ChromeApp"}]})",
                 0,
                 {"== Home page", "platform -> HomepageApp: Activate",
                  R"(platform -> ProjectorApp: AppChanged {"CurrentApp":"HomepageApp")",
                  "ok   no event Activate to HomepageApp",
                  R"(answer: {"CurrentApp":"HomepageApp","HomepageStatus":"InUse"})",
                  "ok   capability call Platform.WebSocketConnCng",
                  "ChromeApp raises Ping to MeetingApp, waiting for the answer\n    answer: Success",
                  "all steps passed"}},
        PlayCase{"unmet_event", R"({"steps":[
            {"state":"ChromeApp","phase":"start"},
            {"expect":"event","to":"MeetingApp","action":"Activate","within":1},
            {"say":"never reached"}]})",
                 1, {"FAIL expected event Activate to MeetingApp within 1 s"}},
        PlayCase{"unmet_absent", R"({"steps":[
            {"state":"ChromeApp","phase":"start"},
            {"expect":"event","to":"ProjectorApp","action":"AppChanged","absent":true}]})",
                 1, {"FAIL expected no event AppChanged to ProjectorApp", "but saw: platform -> ProjectorApp"}},
        PlayCase{"unmet_answer", R"({"steps":[
            {"state":"ChromeApp","phase":"start"},
            {"query":["CurrentApp"],"expect":{"CurrentApp":"MeetingApp"}}]})",
                 1, {R"(FAIL expected the answer to contain {"CurrentApp":"MeetingApp"})"}},
        PlayCase{"bad_file", R"({"steps":[{"sing":"x"}]})", 2, {}}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// A platform may raise a package whose Sequence (six random digits) the
// player used before; the player still sees it. A stand-in platform on the
// bus answers the player's settling queries and, when "Second" arrives,
// raises Activate to MeetingApp under the Sequence of one of the player's
// earlier requests.
struct ReusedCase {
  const char* name;
  const char* reused;  // "step": the first step's request, "settle": its settling query
};

// GoogleTest finds this by argument lookup and prints the name in its messages in place of the
// bytes of the struct.
void PrintTo(const ReusedCase& c, std::ostream* os) { *os << c.name; }

class ReusedSequence : public Bus, public ::testing::WithParamInterface<ReusedCase> {};

TEST_P(ReusedSequence, PlatformPackageIsStillMatched) {
  // Kept as a std::string, so the comparison further down compares text and not pointers.
  const std::string reused = GetParam().reused;
  dorrit_test::RawClient fake;
  ASSERT_TRUE(fake.Connect(address_));
  // Both cases register the same name with one router, whose output still holds the line from the
  // first case. Waiting for one more than the count taken beforehand makes sure that it is this
  // registration that was seen.
  const int before = router_->Count("registered as [Business_Fake]");
  fake.Register("Business_Fake");
  ASSERT_TRUE(router_->WaitCount("registered as [Business_Fake]", before + 1));

  const std::string scenario = WriteScenario(std::string("reused_") + GetParam().name + ".json",
                                             R"({"platform":"Business_Fake","timeout":10,"steps":[
      {"event":"First","as":"ChromeApp"},
      {"event":"Second","as":"ChromeApp"},
      {"expect":"event","to":"MeetingApp","action":"Activate"}]})");
  ChildProcess bus;
  ASSERT_TRUE(bus.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "play", scenario}));

  // The stand-in platform: every request to it in turn, until the player ends.
  std::set<std::string> handled;
  // The Sequences of the player's first event and of its first settling query, the two candidates
  // for reuse.
  std::string firstEvent, firstQuery;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (bus.Running() && std::chrono::steady_clock::now() < deadline) {
    Json::Value request;
    // Waits only 200 ms at a time, so the loop soon notices that the player has ended when no
    // request is left to come.
    if (!fake.WaitFor(
            [&](const Json::Value& p) {
              // Leaves out requests already dealt with, so each is answered once.
              return Text(p, "MsgType") == "Request" && Text(p, "Receiver") == "Business_Fake" &&
                     !handled.count(Text(p, "Sequence"));
            },
            &request, std::chrono::milliseconds(200)))
      continue;
    const std::string seq = Text(request, "Sequence");
    handled.insert(seq);
    if (Text(request, "ReqType") == "Query") {
      // Only the first query is remembered, and every query is answered at once because the player
      // waits for it before going on.
      if (firstQuery.empty()) firstQuery = seq;
      fake.SendPackage(MakeSuccessResponse(request));
      continue;
    }
    const std::string action = Text(Member(request, "Parameter"), "Action");
    if (action == "First") firstEvent = seq;
    if (action == "Second") {
      // The qualified function is the one that takes the Sequence as an argument. In the "step"
      // case the Activate carries that of "First", otherwise that of the first settling query, so
      // the player meets a number it has itself used.
      Json::Value activate = dorrit_test::MakeRequest(
          "Business_Fake", "Business_MeetingApp", "Event", reused == "step" ? firstEvent : firstQuery);
      activate["Parameter"]["Action"] = "Activate";
      fake.SendPackage(activate);
    }
    // Comes after the Activate, so for "Second" the reused Sequence reaches the player before the
    // answer does. Requests that ask for no response get none.
    if (Flag(request, "NeedResponse")) fake.SendPackage(MakeSuccessResponse(request));
  }
  int code = -1;
  ASSERT_TRUE(bus.Wait(&code, std::chrono::seconds(20)));
  // Had either Sequence not been seen, the Activate might have carried an empty one and the test
  // would have passed without any reuse.
  ASSERT_FALSE(firstEvent.empty());
  ASSERT_FALSE(firstQuery.empty());
  EXPECT_EQ(code, 0) << bus.Output();
  // The transcript must name the expectation as met; exit code 0 alone does not say which steps
  // were checked.
  EXPECT_NE(bus.Output().find("ok   event Activate to MeetingApp"), std::string::npos) << bus.Output();
}

// One case for each kind of earlier request, as a player could remember the Sequences of its steps
// and of its settling queries separately.
INSTANTIATE_TEST_SUITE_P(Cases, ReusedSequence,
                         ::testing::Values(ReusedCase{"step_request", "step"},
                                           ReusedCase{"settling_query", "settle"}),
                         [](const ::testing::TestParamInfo<ReusedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dorrit_bus
