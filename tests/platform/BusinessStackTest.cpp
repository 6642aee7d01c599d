// App switching: the decision after a stop as a table against DecideSwitch,
// and sequences of state reports against the events the plugin sends and the
// stack it is left with.
#include "PlatformFixture.h"

#include "platform/AppSwitch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform_test {
namespace {

const std::string kA = "Business_";  // receiver prefix of events

// Builds the line expected from SentSummary() for an activation, such as "Business_ChromeApp
// Activate". The application name is given without its prefix; an empty name gives "Business_
// Activate".
std::string Activate(const std::string& app) { return kA + app + " Activate"; }
// The receiver is fixed, since these announcements go to the projection application whatever
// application is current. App and meeting status are joined with a slash, as in
// "Business_ProjectorApp AppChanged ChromeApp/InUse".
std::string Changed(const std::string& app, const std::string& meeting) {
  return "Business_ProjectorApp AppChanged " + app + "/" + meeting;
}

// A row holds the stack and arguments given to DecideSwitch, then the application to activate and
// the stack expected afterwards. Both stacks are written top first, so they can be compared by
// eye.
struct DecisionCase {
  const char* name;
  std::vector<std::string> stack;  // top first
  const char* app;
  int32_t businessCnt;
  bool meetingInUse;
  bool projectorInUse;
  // Null and "" must stay apart: null expects no activation at all, while "" expects one for the
  // application with the empty name.
  const char* activate;  // nullptr for none; "" is the empty application
  std::vector<std::string> after;  // top first
};

// GoogleTest finds this by argument-dependent lookup and prints the name of the row instead of the
// raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// Pushes from the end of the list, so that its first entry is pushed last and lands on top: for
// {C, H}, H goes in first and C ends above it.
StackT<std::string> StackOf(const std::vector<std::string>& topFirst) {
  StackT<std::string> stack;
  for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) stack.Push(*it);
  return stack;
}

std::vector<DecisionCase> DecisionCases() {
  const std::string H = "HomepageApp", M = "MeetingApp", C = "ChromeApp", P = "ProjectorApp",
                    E = "EBoardApp";
  const bool in = true, idle = false;
  // With no meeting in use, the activated entry leaves the stack too: {C, C, H} with count 1 loses
  // the stopped C, activates the second C and keeps {H}. With count 0 both C entries go, H is
  // activated and nothing is left. While a meeting is in use, {E, M, H} activates M and keeps {M,
  // H}. HomepageApp is the answer when no entry remains. A stopping meeting drops idle projection
  // entries on top, but {P, P, M, H} with projection in use activates P and keeps {P, H}.
  return {
      // The stopping application is on top.
      {"TwiceWithBusinessLeftRemovesOne", {C, C, H}, "ChromeApp", 1, idle, idle, "ChromeApp", {H}},
      {"TwiceWithoutBusinessRemovesBoth", {C, C, H}, "ChromeApp", 0, idle, idle, "HomepageApp", {}},
      {"NegativeCountRemovesOne", {C, C, H}, "ChromeApp", -1, idle, idle, "ChromeApp", {H}},
      {"LastEntryStops", {C}, "ChromeApp", 0, idle, idle, "HomepageApp", {}},
      {"LastEntryStopsWhileMeetingInUse", {C}, "ChromeApp", 1, in, idle, "HomepageApp", {}},
      {"TopStopsWhileMeetingInUse", {E, M, H}, "EBoardApp", 0, in, idle, "MeetingApp", {M, H}},
      {"BrowserWithBusinessWhileMeetingInUse", {C, C, M, H}, "ChromeApp", 1, in, idle, "ChromeApp",
       {C, M, H}},
      {"BrowserWithoutBusinessWhileMeetingInUse", {C, M, H}, "ChromeApp", 0, in, idle, "MeetingApp",
       {M, H}},
      {"BrowserNegativeCountWhileMeetingInUse", {C, C, M, H}, "ChromeApp", -1, in, idle,
       "MeetingApp", {C, M, H}},
      {"OtherAppWithBusinessWhileMeetingInUse", {E, E, M, H}, "EBoardApp", 2, in, idle, "MeetingApp",
       {E, M, H}},
      {"ProjectionInUsePlaysNoPartOnTop", {P, C, H}, "ProjectorApp", 0, idle, in, "ChromeApp", {H}},
      // Empty stack.
      {"StopOnEmptyStack", {}, "ChromeApp", 0, idle, idle, "HomepageApp", {}},
      {"MeetingStopsAloneOnEmptyStack", {}, "MeetingApp", 0, in, in, "HomepageApp", {}},
      // The stopping application is below the top or absent.
      {"StopBelowTopIsRemovedQuietly", {C, E, H}, "EBoardApp", 0, idle, idle, nullptr, {C, H}},
      {"StopBelowTopRemovesOnlyTheFirstEntry", {C, E, H, E}, "EBoardApp", 0, idle, idle, nullptr,
       {C, H, E}},
      {"StopBelowTopIgnoresCountAndMeeting", {C, E, E, H}, "EBoardApp", 3, in, idle, nullptr,
       {C, E, H}},
      {"StopOfAppNotInStack", {C, H}, "EBoardApp", 0, idle, idle, nullptr, {C, H}},
      {"NamesAreCaseSensitive", {C, H}, "chromeapp", 0, idle, idle, nullptr, {C, H}},
      {"MeetingStopsUnderBrowser", {C, M, H}, "MeetingApp", 0, idle, idle, "ChromeApp", {H}},
      {"MeetingInUseDoesNotKeepAStoppedMeeting", {C, M, H}, "MeetingApp", 0, in, idle, "ChromeApp",
       {H}},
      {"MeetingStopsUnderIdleProjection", {P, P, M, H}, "MeetingApp", 0, idle, idle, "HomepageApp",
       {}},
      {"MeetingStopsUnderProjectionInUse", {P, P, M, H}, "MeetingApp", 0, idle, in, "ProjectorApp",
       {P, H}},
      {"IdleProjectionSkippedToTheEntryBelow", {P, C, M, H}, "MeetingApp", 0, idle, idle,
       "ChromeApp", {H}},
      {"MeetingNotInStackUnderIdleProjection", {P, H}, "MeetingApp", 0, idle, idle, "HomepageApp",
       {}},
      {"MeetingNotInStackUnderIdleProjectionOnly", {P, P}, "MeetingApp", 0, idle, idle,
       "HomepageApp", {}},
      // The empty application name is an application like any other.
      {"EmptyNameBelowTheTopIsActivated", {C, "", H}, "ChromeApp", 0, idle, idle, "", {H}},
      {"EmptyNameUnderAStoppingMeeting", {"", M, H}, "MeetingApp", 0, idle, idle, "", {H}},
      {"EmptyNameStopsOnTop", {"", C, H}, "", 0, idle, idle, "ChromeApp", {H}},
  };
}

// Adds nothing to the base but the parameter type. It calls DecideSwitch directly and needs
// neither a plugin nor a channel.
class DecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTest, ChoosesTheApplicationAndTheStackAfter) {
  const DecisionCase& c = GetParam();
  // Const, and compared with the row again at the end: the decision must come back as a new stack
  // and not as a change to this one.
  const StackT<std::string> before = StackOf(c.stack);
  SwitchDecision decision =
      DecideSwitch(before, c.app, c.businessCnt, c.meetingInUse, c.projectorInUse);
  if (c.activate) {
    // Compared as an optional, so that an empty name does not pass for no activation.
    EXPECT_EQ(decision.activate, std::optional<std::string>(c.activate));
  } else {
    // The value is read for the message only when the expectation has failed, which means that
    // there is a value to read.
    EXPECT_FALSE(decision.activate.has_value()) << *decision.activate;
  }
  const auto& items = decision.stack.Items();
  // Items() runs from the top down, the order in which the rows are written.
  EXPECT_EQ(std::vector<std::string>(items.begin(), items.end()), c.after);
  // The stack given is left as it was.
  EXPECT_EQ(std::vector<std::string>(before.Items().begin(), before.Items().end()), c.stack);
}

INSTANTIATE_TEST_SUITE_P(Platform, DecisionTest, ::testing::ValuesIn(DecisionCases()),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) {
                           // GoogleTest needs test names that are unique within the suite and made
                           // of letters and digits, so a new row must follow that in its name
                           // field.
                           return std::string(info.param.name);
                         });

// The reset event carries an empty object as its parameter, and the event name alone causes the
// effect.
Package Reset() { return MakeEvent("Business_HomepageApp", "Reset", Json::Value(Json::objectValue)); }

// A row in two phases. The packages in before build up the stack and statuses without a check on
// what they send; those in steps are the ones whose events must match sent, in order and in full.
// The stack is compared once, at the end.
struct SwitchCase {
  const char* name;
  std::vector<Package> before;  // their events are not checked
  std::vector<Package> steps;
  std::vector<std::string> sent;
  std::vector<std::string> stack;  // top first
};

// Extra statuses for a StartReport or StopReport. A status stays in force for later reports that
// do not mention it: after a meeting starts with this one, the start of ChromeApp is announced
// with "InUse" as well.
const char* const kInUse = R"({"MeetingStatus":"InUse"})";
const char* const kProjIdle = R"({"ProjectorStatus":"Idle"})";
const char* const kProjInUse = R"({"ProjectorStatus":"InUse"})";

// Through the plugin: starts, the reading of the report (statuses first,
// count, sender prefix), reset, and stops showing that the statuses and the
// count reach the decision and its result is applied and sent.
std::vector<SwitchCase> Cases() {
  const std::string H = "HomepageApp", M = "MeetingApp", C = "ChromeApp", P = "ProjectorApp",
                    E = "EBoardApp";
  // Statuses are taken over before the decision is made. In MeetingStopReportsProjectionIdle the
  // projection was started as in use, but the stop itself says Idle, so P is skipped, H is
  // activated and the stack ends empty. A count that is absent or not a number acts as 0: {C, C,
  // H} then activates H, where count 1 would activate C. In ActivationFailureStillPops nothing is
  // sent, yet the entry that was to be activated is still taken off.
  return {
      {"StartsPushAndAnnounce", {},
       {StartReport(H), StartReport(M), StartReport(C)},
       {Changed(H, "UnUsed"), Changed(M, "UnUsed"), Changed(C, "UnUsed")},
       {C, M, H}},
      {"StatusesOfTheReportComeFirst", {},
       {StartReport(M, kInUse), StartReport(C)},
       {Changed(M, "InUse"), Changed(C, "InUse")},
       {C, M}},
      {"BrowserTwiceStopsWithBusinessLeft", {StartReport(H), StartReport(C), StartReport(C)},
       {StopReport(C, 1)}, {Activate(C)}, {H}},
      {"AbsentCountReadsZero", {StartReport(H), StartReport(C), StartReport(C)},
       {StopReport(C, Json::Value())}, {Activate(H)}, {}},
      {"NonNumericCountReadsZero", {StartReport(H), StartReport(C), StartReport(C)},
       {StopReport(C, "abc")}, {Activate(H)}, {}},
      {"TopStopsWhileMeetingInUse", {StartReport(H), StartReport(M, kInUse), StartReport(E)},
       {StopReport(E, 0)}, {Activate(M)}, {M, H}},
      {"MeetingOnTopStopsReportingUnused", {StartReport(H), StartReport(M, kInUse)},
       {StopReport(M, 0, R"({"MeetingStatus":"UnUsed"})")}, {Activate(H)}, {}},
      {"StopOnEmptyStack", {}, {StopReport(C, 0)}, {Activate(H)}, {}},
      {"StopBelowTopIsRemovedQuietly", {StartReport(H), StartReport(E), StartReport(C)},
       {StopReport(E, 0)}, {}, {C, H}},
      {"MeetingStopsUnderProjectionInUse",
       {StartReport(H), StartReport(M), StartReport(P, kProjInUse), StartReport(P)},
       {StopReport(M, 0)}, {Activate(P)}, {P, H}},
      {"MeetingStopReportsProjectionIdle",
       {StartReport(H), StartReport(M), StartReport(P, kProjInUse)},
       {StopReport(M, 0, kProjIdle)}, {Activate(H)}, {}},
      {"BusinessPrefixIsStripped", {},
       {StartReport("Business_MeetingApp"), StartReport(M), StopReport("Business_MeetingApp", 0)},
       {Changed(M, "UnUsed"), Changed(M, "UnUsed"), Activate(H)},
       {}},
      {"OnlyALeadingPrefixCounts", {},
       {StartReport("XBusiness_App"), StartReport("Business_Business_X")},
       {Changed("XBusiness_App", "UnUsed"), Changed("Business_X", "UnUsed")},
       {"Business_X", "XBusiness_App"}},
      {"MismatchedStateAndStatusChangeNothing", {StartReport(H)},
       {MakeEvent(C, "StateChanged", ParseJson(R"({"State":"Activate","BusinessStatus":"Stop"})")),
        MakeEvent(C, "StateChanged", ParseJson(R"({"State":"UnActivate","BusinessStatus":"Start"})")),
        MakeEvent(C, "StateChanged", ParseJson(R"({"State":"Activate"})")),
        MakeEvent(C, "StateChanged", ParseJson(R"({"State":"Suspend","BusinessStatus":"Stop"})")),
        MakeEvent(C, "StateChanged", ParseJson(R"({"State":"activate","BusinessStatus":"Start"})")),
        MakeEvent(C, "StateChanged")},
       {}, {H}},
      {"ResetEmptiesAndActivatesHome", {StartReport(H), StartReport(M), StartReport(C)},
       {Reset()}, {Activate(H)}, {}},
      {"ResetOnEmptyStack", {}, {Reset()}, {Activate(H)}, {}},
      {"EmptyApplicationIsActivatedUnderItsBusinessName",
       {StartReport(H), StartReport("Business_"), StartReport(C)},
       {StopReport(C, 0)}, {"Business_ Activate"}, {H}},
      {"ActivationFailureStillPops",  // the platform cannot activate itself
       {StartReport(H), StartReport("Platform"), StartReport(C)},
       {StopReport(C, 0)}, {}, {H}},
  };
}

// As for DecisionCase, a failure shows the name of the row rather than its bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// PlatformTest already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class SwitchTest : public PlatformTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, SendsAndLeavesStack) {
  const SwitchCase& c = GetParam();
  for (const Package& p : c.before) Dispatch(p);
  // Must stand between the two loops: it forgets the announcements of the setup, and without it
  // they would come first in the summary.
  channel_->ClearSent();
  for (const Package& p : c.steps) Dispatch(p);
  // The whole list is compared, so an extra event, a missing one or a changed order fails. An
  // empty list means that the steps must send nothing.
  EXPECT_EQ(SentSummary(), c.sent);
  EXPECT_EQ(StackItems(), c.stack);
}

INSTANTIATE_TEST_SUITE_P(Platform, SwitchTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(PlatformTest, StackKeepsTheLatest32Starts) {
  // Starts 33 applications, App0 to App32, one more than the stack holds.
  for (int i = 0; i <= 32; ++i) Dispatch(StartReport("App" + std::to_string(i)));
  std::vector<std::string> stack = StackItems();
  // Fatal on purpose, because front() and back() below must not be called on an empty vector.
  ASSERT_EQ(stack.size(), 32u);
  EXPECT_EQ(stack.front(), "App32");
  // The oldest entry, App0, was pushed out at the bottom to make room for App32.
  EXPECT_EQ(stack.back(), "App1");
  // One announcement for each start: a full stack does not hold back the last one.
  EXPECT_EQ(channel_->Sent().size(), 33u);
}

TEST_F(PlatformTest, EventsCarryTheTriggeringSessionAndNeedNoAnswer) {
  // Kept in a variable because the check below takes its address, to compare the event sent with
  // the very package that caused it. The stop is kept for the same reason.
  Package start = StartReport("Business_ChromeApp");
  Dispatch(start);
  Package stop = StopReport("Business_ChromeApp", 0);
  Dispatch(stop);
  std::vector<Package> sent = channel_->Sent();
  // Stops the test unless there are two events, since both are indexed below.
  ASSERT_EQ(sent.size(), 2u);

  const Json::Value changed = sent[0].Root();
  EXPECT_TRUE(SentByPlatform(sent[0], {"Business_ProjectorApp", "Event", &start}));
  // The sender was "Business_ChromeApp", but the application is announced without the prefix. No
  // status was reported, so the meeting reads as "UnUsed".
  EXPECT_EQ(changed["Parameter"],
            ParseJson(R"({"Action":"AppChanged","Parameter":{"CurrentApp":"ChromeApp","MeetingStatus":"UnUsed"}})"));
  // rfind with start position 0 can match only at the front, so this tests that the number begins
  // with "SEQ".
  EXPECT_EQ(changed["Sequence"].asString().rfind("SEQ", 0), 0u);

  const Json::Value activate = sent[1].Root();
  // ChromeApp was the single entry, so its stop falls back to HomepageApp, and the event belongs
  // to the stop and not to the earlier start.
  EXPECT_TRUE(SentByPlatform(sent[1], {"Business_HomepageApp", "Event", &stop}));
  EXPECT_EQ(activate["Parameter"], ParseJson(R"({"Action":"Activate"})"));
  // Two events must not share a sequence number, even within the same test.
  EXPECT_NE(activate["Sequence"].asString(), changed["Sequence"].asString());
}

TEST_F(PlatformTest, StackAndDecisionsAreLogged) {
  dorrit_test::LogCapture log;
  Dispatch(StartReport("HomepageApp"));
  Dispatch(StartReport("MeetingApp"));
  Dispatch(StartReport("ChromeApp"));
  EXPECT_TRUE(log.Has("DorritPlugin::PrinfStack()---> business_stack_cnt( 3 ) stack( "
                      "ChromeApp|MeetingApp|HomepageApp ).",
                      LogLevel::Info));
  EXPECT_TRUE(log.Has("DorritPlugin AppChangeEvt() CurAppName( ChromeApp )", LogLevel::Info));

  // Drops the lines of the three starts. The stack of three entries was logged there too, and the
  // counts below are meant for the stop alone.
  log.Clear();
  Dispatch(StopReport("ChromeApp", 0));
  EXPECT_TRUE(log.Has("DorritPlugin::DoJump()---> business_stack_cnt = 3, business_stack_top = "
                      "ChromeApp, sender_appName = ChromeApp",
                      LogLevel::Info));
  EXPECT_TRUE(log.Has("DorritPlugin Jump2App() AppName( MeetingApp )", LogLevel::Info));
  // Before and after the decision.
  EXPECT_EQ(log.Count("DorritPlugin::PrinfStack()---> business_stack_cnt( 3 )", LogLevel::Info), 1);
  // Three entries less the stopped ChromeApp and the activated MeetingApp leave HomepageApp, so
  // the second line shows the stack as the decision left it.
  EXPECT_EQ(log.Count("DorritPlugin::PrinfStack()---> business_stack_cnt( 1 ) stack( HomepageApp ).", LogLevel::Info), 1);
}

TEST_F(PlatformTest, StopOnEmptyStackLogsTheEmptyStackOnce) {
  dorrit_test::LogCapture log;
  Dispatch(StopReport("ChromeApp", 0));
  EXPECT_EQ(log.Count("DorritPlugin::PrinfStack()---> business_stack_cnt( 0 ).", LogLevel::Info), 1);
  // With nothing on the stack there is no top to report, so the line that names it is left out,
  // while HomepageApp is still activated.
  EXPECT_EQ(log.Count("DoJump()--->"), 0);
  EXPECT_TRUE(log.Has("DorritPlugin Jump2App() AppName( HomepageApp )", LogLevel::Info));
}

TEST_F(PlatformTest, ResetLogsNoStackAndTellsNoProjector) {
  Dispatch(StartReport("ChromeApp"));
  channel_->ClearSent();
  // Created after the start, which logs the stack itself and would spoil the count of zero.
  dorrit_test::LogCapture log;
  Dispatch(Reset());
  EXPECT_EQ(log.Count("PrinfStack()"), 0);
  // The complete list is one activation: a reset sends the projection application no AppChanged,
  // unlike a start.
  EXPECT_EQ(SentSummary(), std::vector<std::string>{Activate("HomepageApp")});
}

TEST_F(PlatformTest, FailedActivationIsLogged) {
  // Puts the platform's own name on the stack as its single entry, which makes it the target of
  // the second stop below.
  Dispatch(StartReport("Platform"));
  dorrit_test::LogCapture log;
  Dispatch(StopReport("ChromeApp", 0));  // below the top: nothing
  Dispatch(StopReport("MeetingApp", 0)); // target: the platform itself
  EXPECT_TRUE(log.Has("Can't trigger your own event.", LogLevel::Error));
  EXPECT_TRUE(log.Has("DorritPlugin Jump2App() Failed.", LogLevel::Error));
  // The entry is removed although its activation failed, so the platform is not chosen again at
  // the next stop.
  EXPECT_TRUE(StackItems().empty());
}

TEST_F(PlatformTest, FailedAnnouncementIsLogged) {
  // A platform that runs under the projection application's name cannot tell
  // itself which application is current.
  plugin_->SetName("Business_ProjectorApp");
  // Opened after the rename, so the lines searched come from the start alone.
  dorrit_test::LogCapture log;
  Dispatch(StartReport("ChromeApp"));
  EXPECT_TRUE(log.Has("DorritPlugin AppChangeEvt() Failed", LogLevel::Error));
  // The push does not depend on the announcement: the application stays on the stack and can be
  // returned to later.
  EXPECT_EQ(StackItems(), std::vector<std::string>{"ChromeApp"});
  // The event is refused before it reaches the channel, so the failure leaves nothing sent.
  EXPECT_TRUE(channel_->Sent().empty());
}

}  // namespace
}  // namespace platform_test
