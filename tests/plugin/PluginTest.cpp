// The plugin base: events and capability calls over a scripted default
// channel, the script form with a real Lua script, the configuration
// directory rule (in a child copy of this program), and a plugin on the
// real router.
#include "support/FakeChannel.h"
#include "support/Json.h"
#include "support/ChildProcess.h"
#include "router/RawClient.h"

#include "framework/Plugin.h"
#include "os/Path.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>

namespace dorrit_test {
namespace {

using TavrinBoard::Ability;
using TavrinBoard::LuaArgs;
using TavrinBoard::Package;
using TavrinBoard::Parameter;
using TavrinBoard::Plugin;

constexpr LogLevel kWarn = LogLevel::Warn;
constexpr LogLevel kError = LogLevel::Error;

Parameter ParameterOf(const char* text) { return Parameter(ParseJson(text)); }

// What a callback saw, and on which thread.
struct Answer {
  // Guards the members below, since a callback may run on the transfer thread while the test
  // waits. Tests read the stored values directly once Wait or Calls has shown that the callback
  // ran.
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  Json::Value response;
  Json::Value parameter;
  std::thread::id thread;

  // The returned callback holds a pointer to this Answer, which must therefore outlive any request
  // that could still call it. It copies the response and the parameter, because the references it
  // gets need not last beyond the call.
  TavrinBoard::ResponseCallback Callback() {
    return [this](const Package& r, const Parameter& p) {
      std::lock_guard<std::mutex> lock(mutex);
      response = r.Clone().Root();
      parameter = p.GetValue();
      thread = std::this_thread::get_id();
      ++calls;
      cv.notify_all();
    };
  }
  bool Wait() {
    // The predicate covers a callback that ran before Wait was entered, in which case this returns
    // at once, as well as spurious wake-ups. After 20 seconds without a call the result is false.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [this] { return calls > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Name and channel are set by hand in place of Initialize, so these tests need neither a
    // router nor a configuration directory.
    plugin_.SetName("Business_Platform");
    plugin_.Context().SetDefaultChannel(channel_);
    // The trigger has a recognisable SessionId, which the packages sent on its behalf have to
    // carry.
    trigger_.Root() = ParseJson(R"({"SessionId":"Business_Home654321","Sequence":"SEQ654321",
                                    "Sender":"Business_Home","Receiver":"Business_Platform",
                                    "MsgType":"Request","ReqType":"Event"})");
  }
  // Stopping here ends the plugin's threads while the fixture is still whole; the channel's hook
  // uses its members through this.
  void TearDown() override { plugin_.Stop(); }

  // Answers every request that asks for a response. With `beforeWait` the
  // answer is delivered before Send returns, so it reaches the session
  // before its caller is inside Wait.
  void Respond(const char* result, const char* parameter, bool beforeWait = false,
               const char* errCode = "", const char* errMsg = "") {
    // The hook runs long after this call has returned, so it keeps copies of the texts instead of
    // the pointers.
    std::string r = result, p = parameter, c = errCode, m = errMsg;
    channel_->OnSend([this, r, p, c, m, beforeWait](const Package& request) {
      // Requests that want no answer pass through, so a test may install the hook even where it
      // expects no waiting.
      if (!request.Clone().NeedResponse()) return;
      Package response = request.Clone();
      response.Set("MsgType", std::string("Response"));
      response.Set("Sender", request.Clone().Receiver());
      response.Set("Receiver", std::string("Business_Platform"));
      response.Set("Result", r);
      if (!c.empty()) {
        response.Set("ErrCode", c);
        response.Set("ErrMsg", m);
      }
      response.SetParameter(ParameterOf(p.c_str()));
      channel_->Inject(response);
      if (beforeWait) {
        // The hook runs inside Send. Holding it until no request is outstanding means that the
        // session was already taken for its answer while the sender had not reached Wait yet. This
        // needs a started plugin, as the injected answer is otherwise not picked up.
        EXPECT_TRUE(WaitUntil([this] { return plugin_.OutstandingRequests() == 0; }));
      }
    });
  }

  std::vector<Json::Value> Sent() {
    std::vector<Json::Value> sent;
    // Asking for zero packages leaves nothing to wait for; the call just copies what has been sent
    // so far.
    channel_->WaitSent(0, &sent);
    return sent;
  }

  LogCapture log_;
  std::shared_ptr<FakeChannel> channel_ = std::make_shared<FakeChannel>();
  Plugin plugin_;
  Package trigger_;
};

// ---------------------------------------------------------------------------
// EventTrigger

struct EventCase {
  // A row gives a receiver and tells whether a callback is passed; these two decide whether
  // EventTrigger waits. The rows here all lead to an event that is sent without waiting.
  const char* name;
  const char* receiver;  // null for all
  bool withCallback;
  const char* expectedReceiver;
};

class EventTriggerTest : public PluginTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTriggerTest, SendsWithoutWaiting) {
  const EventCase& c = GetParam();
  Answer answer;
  const Parameter parameter = ParameterOf(R"({"Action":"AppChanged","Parameter":{"App":"HomeApp"}})");
  EXPECT_TRUE(plugin_.EventTrigger(trigger_, parameter, c.receiver, 5,
                                   c.withCallback ? answer.Callback() : nullptr));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value& e = sent[0];
  EXPECT_EQ(e["Receiver"].asString(), c.expectedReceiver);
  EXPECT_EQ(e["NeedResponse"], Json::Value(false));
  // The call passes a timeout of 5, yet 0 is sent, because no answer is awaited.
  EXPECT_EQ(e["Timeout"].asUInt(), 0u);
  EXPECT_EQ(e["Sender"].asString(), "Business_Platform");
  EXPECT_EQ(e["MsgType"].asString(), "Request");
  EXPECT_EQ(e["ReqType"].asString(), "Event");
  EXPECT_EQ(e["SessionId"].asString(), "Business_Home654321");
  EXPECT_EQ(e["Sequence"].asString().substr(0, 3), "SEQ");
  EXPECT_EQ(e["Parameter"], parameter.GetValue());
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
  // Even a callback that was passed is not run for an event to all.
  EXPECT_EQ(answer.Calls(), 0);
  EXPECT_TRUE(log_.Has("Trigger Event: "));
}

// A null receiver and "All" mean the same and suppress the wait in spite of a callback. The third
// row names one application, which gets the prefix "Business_", and does not wait because it has
// no callback.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventTriggerTest,
    ::testing::Values(EventCase{"null_receiver_with_callback", nullptr, true, "All"},
                      EventCase{"all_with_callback", "All", true, "All"},
                      EventCase{"named_without_callback", "ProjectorApp", false, "Business_ProjectorApp"}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST_F(PluginTest, EventToOneApplicationWaitsAndRunsTheCallbackOnTheCaller) {
  // An answer that is there before Wait begins must not be lost, so both orders are tried.
  for (bool beforeWait : {false, true}) {
    SCOPED_TRACE(beforeWait ? "answer before Wait" : "answer during Wait");
    plugin_.Start();
    Respond("Success", R"({"Value":1})", beforeWait);
    Answer answer;
    // An empty receiver is not the same as a null one: it counts as a single application, gets the
    // prefix and becomes "Business_", so the call waits.
    EXPECT_TRUE(plugin_.EventTrigger(trigger_, ParameterOf(R"({"Action":"X"})"), "", 5, answer.Callback()));
    // Returned only after the callback ran, on this thread.
    ASSERT_EQ(answer.Calls(), 1);
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    EXPECT_EQ(answer.response["Result"].asString(), "Success");
    EXPECT_EQ(answer.parameter["Value"].asInt(), 1);
    const auto sent = Sent();
    // The list grows over both rounds, so back() is the package of the current one.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["Receiver"].asString(), "Business_");
    EXPECT_EQ(sent.back()["NeedResponse"], Json::Value(true));
    EXPECT_EQ(sent.back()["Timeout"].asUInt(), 5u);
    EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
  }
  EXPECT_FALSE(log_.Has("Waiting for response timeout."));
}

TEST_F(PluginTest, EventToItselfIsRefused) {
  Answer answer;
  // "Platform" becomes "Business_Platform" with the prefix, which is the plugin's own name. The
  // refusal comes with and without a callback, hence two log lines, and leaves no session behind.
  EXPECT_FALSE(plugin_.EventTrigger(trigger_, Parameter(), "Platform", 5, nullptr));
  EXPECT_FALSE(plugin_.EventTrigger(trigger_, Parameter(), "Platform", 5, answer.Callback()));
  EXPECT_EQ(log_.Count("Can't trigger your own event.", kError), 2);
  EXPECT_TRUE(channel_->Sent().empty());
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
}

TEST_F(PluginTest, UnansweredEventGetsTheTimeoutFailureInItsCallback) {
  plugin_.Start();
  Answer answer;
  // True means that the event was sent on its way, not that it was answered. The failure is
  // visible just in the callback, as ErrCode 998.
  EXPECT_TRUE(plugin_.EventTrigger(trigger_, Parameter(), "MeetingApp", 1, answer.Callback()));
  ASSERT_TRUE(answer.Wait());  // here, or on the transfer thread after Wait gave up
  EXPECT_EQ(answer.response["ErrCode"].asString(), "998");
  EXPECT_EQ(answer.response["ErrMsg"].asString(), "Response timeout.");
  // Polled, because the callback may have run a moment before the session is removed.
  EXPECT_TRUE(WaitUntil([&] { return plugin_.OutstandingRequests() == 0; }));
}

TEST(PluginWithoutChannel, WaitingEventSendsNothingAndStaysOutstanding) {
  LogCapture log;
  Plugin plugin;
  plugin.SetName("Business_Platform");
  Package trigger;
  Answer answer;
  // Without a channel the call still waits its one second and returns true. As the plugin is not
  // started, nothing times the session out, so the callback does not run and the session stays.
  EXPECT_TRUE(plugin.EventTrigger(trigger, Parameter(), "MeetingApp", 1, answer.Callback()));
  EXPECT_TRUE(log.Has("Waiting for response timeout."));
  EXPECT_FALSE(log.Has("Trigger Event: "));
  EXPECT_EQ(answer.Calls(), 0);
  // This one entry is enough to make the next call that waits fail.
  EXPECT_EQ(plugin.OutstandingRequests(), 1u);

  // The vector stays full: the next call that would wait fails at once.
  EXPECT_FALSE(plugin.EventTrigger(trigger, Parameter(), "HomeApp", 1, answer.Callback()));
  EXPECT_TRUE(log.Has("failure to push event into vector.", kWarn));
  // Calls that do not wait still go on.
  EXPECT_TRUE(plugin.EventTrigger(trigger, Parameter(), nullptr, 5, nullptr));
  EXPECT_TRUE(plugin.CapabilityCall(trigger, Parameter()));
  // The call returned true although there was no channel to send on; the missing log line shows
  // that nothing went out.
  EXPECT_FALSE(log.Has("Capability Call: "));
}

// ---------------------------------------------------------------------------
// CapabilityCall, plain form

TEST_F(PluginTest, PlainCapabilityCallAlwaysGoesToPlatformWithoutWaiting) {
  // The actions name two applications, but the package is not split up: both entries travel in one
  // request to "Platform", whose name gets no prefix.
  const Parameter actions = ParameterOf(
      R"({"Actions":{"MeetingApp":{"Action":"Open"},"Platform":{"Action":"WebSocketConnCng","State":"1"}}})");
  // A responder stands ready, yet the request does not ask for an answer and so gets none.
  Respond("Success", "{}");
  EXPECT_TRUE(plugin_.CapabilityCall(trigger_, actions));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Receiver"].asString(), "Platform");
  EXPECT_EQ(sent[0]["NeedResponse"], Json::Value(false));
  EXPECT_EQ(sent[0]["Timeout"].asUInt(), 0u);
  EXPECT_EQ(sent[0]["ReqType"].asString(), "Ability");
  EXPECT_EQ(sent[0]["Sender"].asString(), "Business_Platform");
  EXPECT_EQ(sent[0]["SessionId"].asString(), "Business_Home654321");
  EXPECT_EQ(sent[0]["Parameter"], actions.GetValue());
  EXPECT_TRUE(log_.Has("Capability Call: "));
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
}

// ---------------------------------------------------------------------------
// CapabilityCall, script form

const char kScript[] = R"lua(
function Fails(p) return false, "" end
function NoWait(p) return true, '{"Receiver":"Business_X","Parameter":{"a":1}}' end
function Waits(p)
  return true, '{"Receiver":"Business_Home","NeedResponse":true,"Timeout":0,' ..
               '"Parameter":{"Actions":{"Home":{"Action":"Go"}}}}'
end
function ToAll(p) return true, '{"NeedResponse":true,"Timeout":3,"Parameter":{"b":2}}' end
function Garbage(p) return true, 'not json' end
function Cut(p) return true, '{"Receiver":"Business_X","NeedResponse":false,"Parameter":{"a":1},' end
function RaisesTrue(p) error(true) end
function Echo(p)
  return true, '{"Receiver":"Business_Home","NeedResponse":true,"Timeout":1,"Parameter":' ..
               '{"sid":"' .. context.SessionId .. '","state":"' .. p.State .. '"}}'
end
)lua";

class ScriptFormTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works without
    // its script.
    ASSERT_TRUE(dir_.Write("Script_Test.lua", kScript));
    ASSERT_TRUE(plugin_.Engine().LoadScript(dir_.File("Script_Test.lua")));
  }
  bool Call(Parameter* result, const char* function) {
    // The argument is the same for all functions of the script; of these, Echo is the one that
    // reads its State.
    return plugin_.CapabilityCall(result, trigger_, function, "object",
                                  LuaArgs{ParameterOf(R"({"State":"On"})")});
  }
  TempDir dir_;
};

TEST_F(ScriptFormTest, FailingOrMissingFunctionSendsNothing) {
  Parameter result;
  EXPECT_FALSE(Call(&result, "Fails"));
  EXPECT_FALSE(Call(&result, "NoSuchFunction"));
  // This function raises an error whose value is true. It must not be mistaken for a function that
  // returned true as its first result.
  EXPECT_FALSE(Call(&result, "RaisesTrue"));
  EXPECT_EQ(log_.Count("Call lua function failed.", kError), 3);
  EXPECT_TRUE(channel_->Sent().empty());
}

// A row pairs a function from kScript with the request expected from it. The parameter is compact
// JSON text, in which "null" stands for a package without one.
struct ScriptCase {
  const char* name;
  const char* function;
  bool withResult;
  const char* receiver;
  bool needResponse;
  unsigned timeout;
  const char* parameter;
};

class ScriptSendTest : public ScriptFormTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptSendTest, SendsTheComposedRequestAndReportsFalse) {
  const ScriptCase& c = GetParam();
  // The preset text shows that the result is left alone even when a pointer to it is passed.
  Parameter result = ParameterOf(R"({"untouched":true})");
  EXPECT_FALSE(Call(c.withResult ? &result : nullptr, c.function));
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Receiver"].asString(), c.receiver);
  EXPECT_EQ(sent[0]["NeedResponse"], Json::Value(c.needResponse));
  EXPECT_EQ(sent[0]["Timeout"].asUInt(), c.timeout);
  EXPECT_EQ(sent[0]["ReqType"].asString(), "Ability");
  EXPECT_EQ(sent[0]["Sender"].asString(), "Business_Platform");
  EXPECT_EQ(sent[0]["SessionId"].asString(), "Business_Home654321");
  EXPECT_EQ(TavrinBoard::ToCompactJson(sent[0]["Parameter"]), c.parameter);
  EXPECT_TRUE(log_.Has("Capability Call1111: "));
  EXPECT_EQ(result.ToString(), R"({"untouched":true})");
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
}

// The timeout column follows from two rules. A request whose answer is given up, because no result
// is wanted or it goes to all, is sent with 0: ToAll asks for 3 and gets 0. NoWait names no
// timeout and has a single receiver, so the default of 5 stays. Text that cannot be parsed yields
// an empty package to "All".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptSendTest,
    ::testing::Values(
        ScriptCase{"null_result", "Waits", false, "Business_Home", false, 0,
                   R"({"Actions":{"Home":{"Action":"Go"}}})"},
        ScriptCase{"answer_not_asked", "NoWait", true, "Business_X", false, 5, R"({"a":1})"},
        ScriptCase{"no_receiver_is_all", "ToAll", true, "All", false, 0, R"({"b":2})"},
        ScriptCase{"text_not_json", "Garbage", true, "All", false, 0, "null"},
        // A cut answer is no answer: nothing of it reaches Business_X.
        ScriptCase{"text_cut", "Cut", true, "All", false, 0, "null"}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptFormTest, AwaitedSuccessFillsTheResult) {
  plugin_.Start();
  for (bool beforeWait : {false, true}) {
    SCOPED_TRACE(beforeWait ? "answer before Wait" : "answer during Wait");
    Respond("Success", R"({"ok":true})", beforeWait);
    Parameter result;
    EXPECT_TRUE(Call(&result, "Waits"));
    EXPECT_EQ(result.ToString(), R"({"ok":true})");
    const auto sent = Sent();
    // Earlier rounds stay in the list, so the last package is the one just sent.
    EXPECT_EQ(sent.back()["NeedResponse"], Json::Value(true));
    EXPECT_EQ(sent.back()["Timeout"].asUInt(), 5u);  // 0 in the answer means 5
  }
  EXPECT_EQ(log_.Count("Trigger Event response: "), 2);
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
}

TEST_F(ScriptFormTest, AwaitedFailureLeavesTheResult) {
  plugin_.Start();
  // The failure brings a parameter of its own, {"ok":false}, which must not reach the result; code
  // and message end up in the log.
  Respond("Failure", R"({"ok":false})", false, "12", "no way");
  Parameter result = ParameterOf(R"({"untouched":true})");
  EXPECT_FALSE(Call(&result, "Waits"));
  EXPECT_TRUE(log_.Has("Trigger Event returns a failure: code=12, errmsg=no way", kWarn));
  EXPECT_EQ(result.ToString(), R"({"untouched":true})");
}

TEST_F(ScriptFormTest, FullVectorSendsNothing) {
  // A session pushed by hand occupies the vector. Its 60 seconds are far longer than the test
  // runs, so it does not make room by expiring.
  auto other = std::make_shared<Ability>("Business_Platform", nullptr, Parameter());
  other->SetTimeout(60);
  ASSERT_TRUE(plugin_.PushRequest(other));
  Parameter result;
  EXPECT_FALSE(Call(&result, "Waits"));
  EXPECT_TRUE(log_.Has("failure to push event into vector...", kWarn));
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST_F(ScriptFormTest, NoAnswerInTimeRemovesTheSessionAndSeesTheContext) {
  // Without processor threads nothing answers, not even the time-out sweep.
  Parameter result;
  // Echo asks for one second, so the call takes about that long. It removes its own session
  // afterwards, unlike the event in PluginWithoutChannel, which leaves one outstanding.
  EXPECT_FALSE(Call(&result, "Echo"));
  EXPECT_TRUE(log_.Has("Trigger Event to return failure or timeout.", kError));
  EXPECT_EQ(plugin_.OutstandingRequests(), 0u);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Parameter"]["sid"].asString(), "Business_Home654321");  // the global context
  EXPECT_EQ(sent[0]["Parameter"]["state"].asString(), "On");                 // the argument
  EXPECT_EQ(sent[0]["Timeout"].asUInt(), 1u);
}

// ---------------------------------------------------------------------------
// Initialize: script name and configuration directory.

TEST(PluginScriptName, FromThePluginName) {
  // The prefix "Business_" is cut just at the very start of the name and in this exact spelling,
  // so "My_Business_Platform" and "business_Platform" stay whole. An empty rest is accepted and
  // gives "Script_.lua".
  const std::pair<const char*, const char*> cases[] = {
      {"Business_Platform", "Script_Platform.lua"},
      {"Platform", "Script_Platform.lua"},
      {"My_Business_Platform", "Script_My_Business_Platform.lua"},
      {"business_Platform", "Script_business_Platform.lua"},
      {"Business_", "Script_.lua"},
      {"", "Script_.lua"},
  };
  for (const auto& c : cases) EXPECT_EQ(Plugin::ScriptNameFor(c.first), c.second) << c.first;
}

// Runs in a child copy of this program (see ConfigDirectoryTest): prints
// the configuration directory Initialize found and what the loaded script
// answers.
TEST(PluginProbe, ReportsConfiguration) {
  // In a normal run the variable is not set and the test skips itself. ConfigDirectoryTest sets it
  // to the plugin name that the child has to use.
  const char* name = std::getenv("DORRIT_PLUGIN_PROBE");
  if (!name) GTEST_SKIP() << "runs only as a child of ConfigDirectoryTest";
  LogCapture log;
  {
    // The inner block destroys the plugin while the log capture still exists.
    Plugin plugin;
    plugin.Initialize(name, "tcp://127.0.0.1:1");
    // Stays "none" when no script was loaded, so the parent can tell a missing script from one
    // that answered.
    std::string text = "none";
    plugin.Engine().CallLuaFunc(text, "Probe", "", LuaArgs{});
    // The parent compares this line as a whole, so a change of its format has to be made in
    // ConfigDirectoryTest too. The endl flushes it, so it reaches the parent without waiting for
    // the exit.
    std::cout << "PROBE dir=[" << plugin.ConfigDirectory() << "] script=[" << text << "] error=["
              << (log.Has("conf directority not exists.", kError) ? 1 : 0) << "]" << std::endl;
  }
}

// The two flags say where a conf directory is created before the child starts. The slash in
// expectedDir is just a label for the case; the test builds the real path with the platform's
// separator.
struct LayoutCase {
  const char* name;
  bool besideExe;   // bin/conf
  bool aboveExe;    // conf beside bin
  const char* pluginName;
  const char* expectedDir;  // relative to root, "" for none
};

class ConfigDirectoryTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ConfigDirectoryTest, FoundBesideOrAboveTheExecutable) {
  namespace fs = std::filesystem;
  const LayoutCase& c = GetParam();
  TempDir root;
  const fs::path bin = fs::path(root.Path()) / "bin";
  fs::create_directories(bin);
  // The search starts from the place of the executable, so the program copies itself into an
  // otherwise empty tree. That way a conf directory near the real test program has no influence.
  const fs::path self = fs::path(TavrinBoard::os::ExecutablePath());
  const fs::path exe = bin / self.filename();
  fs::copy_file(self, exe);
  for (const auto& entry : fs::directory_iterator(self.parent_path())) {
    const std::string file = entry.path().filename().string();
    // Files with LogLibrary in their name are copied too, so that the copy finds them beside
    // itself as the original does.
    if (file.find("LogLibrary") != std::string::npos) fs::copy_file(entry.path(), bin / file);
  }
  // The script answers with its own location, so the probe shows which script was loaded and not
  // just which directory was found.
  auto makeConf = [](const fs::path& dir, const char* answer) {
    fs::create_directories(dir);
    std::ofstream(dir / "Script_Platform.lua")
        << "function Probe() return true, '" << answer << "' end\n";
  };
  if (c.besideExe) makeConf(bin / "conf", "beside");
  if (c.aboveExe) makeConf(fs::path(root.Path()) / "conf", "above");

  ChildProcess child;
  // The filter limits the child to the probe; without it the child would run this test again and
  // start children of its own.
  ASSERT_TRUE(child.Start(exe.string(), {"--gtest_filter=PluginProbe.*"},
                          {{"DORRIT_PLUGIN_PROBE", c.pluginName}}));
  std::string line;
  ASSERT_TRUE(child.WaitLine("PROBE ", &line));
  int code = -1;
  // The exit code is checked as well, since the child could still fail after it has printed its
  // line.
  ASSERT_TRUE(child.Wait(&code));
  EXPECT_EQ(code, 0);

  const std::string sep(1, TavrinBoard::os::Separator());
  std::string expectedDir;
  std::string expectedScript = "none";
  if (std::string(c.expectedDir) == "bin/conf") {
    expectedDir = bin.string() + sep + "conf";
    expectedScript = "beside";
  } else if (std::string(c.expectedDir) == "conf") {
    // The path above the executable is expected as it is put together, with ".." left in it: for
    // /t/bin that is /t/bin/../conf, not /t/conf.
    expectedDir = bin.string() + sep + ".." + sep + "conf";
    expectedScript = "above";
  }
  // The error flag is 1 exactly when no directory is expected, so a log line about a missing
  // directory fails the rows that have one.
  EXPECT_EQ(line, "PROBE dir=[" + expectedDir + "] script=[" + expectedScript + "] error=[" +
                      (expectedDir.empty() ? "1" : "0") + "]");
}

// With both directories present, the one beside the executable wins. The last row shows that a
// plugin name without the prefix leads to the same script file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigDirectoryTest,
    ::testing::Values(LayoutCase{"beside", true, false, "Business_Platform", "bin/conf"},
                      LayoutCase{"above", false, true, "Business_Platform", "conf"},
                      LayoutCase{"both_takes_beside", true, true, "Business_Platform", "bin/conf"},
                      LayoutCase{"none", false, false, "Business_Platform", ""},
                      LayoutCase{"name_without_prefix", true, false, "Platform", "bin/conf"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A plugin on the real router.

TEST(PluginOnTheBus, RegistersAnswersRaisesEventsAndStopsPromptly) {
  if (!TavrinBoard::os::PathExists(BesideTestExecutable("dorrit-router"))) {
    GTEST_SKIP() << "dorrit-router is not built";
  }
  ChildProcess router;
  // Port 0 lets the system pick a free port, so parallel runs don't collide. The real address has
  // to be read from the router's output.
  ASSERT_TRUE(router.Start(BesideTestExecutable("dorrit-router"),
                           {"--listen", "tcp://127.0.0.1:0", "--watch-stdin"}));
  std::string line;
  ASSERT_TRUE(router.WaitLine("listening on ", &line));
  const std::string address = line.substr(line.find("tcp://"));

  RawClient home;
  ASSERT_TRUE(home.Connect(address));
  home.Register("Business_HomeApp");
  // Registration happens in another process, so its log line is awaited before anything is sent to
  // that name. The plugin is treated the same way below.
  ASSERT_TRUE(router.WaitLine("registered as [Business_HomeApp]"));

  // Held by pointer so that the end of the test can destroy it on another thread, within a time
  // limit.
  auto plugin = std::make_unique<Plugin>();
  plugin->Initialize("Business_Platform", address);  // no conf directory beside the tests
  plugin->Start();
  ASSERT_TRUE(router.WaitLine("registered as [Business_Platform]"));

  // A query through the router is answered by the processor.
  Json::Value query = MakeRequest("Business_HomeApp", "Business_Platform", "Query", "SEQ111111", true);
  home.SendPackage(query);
  Json::Value answer;
  // The answer is found by the Sequence of the query, so other packages that reach the client
  // don't matter.
  ASSERT_TRUE(home.WaitSequence("SEQ111111", &answer));
  EXPECT_EQ(answer["Result"].asString(), "Success");
  EXPECT_EQ(answer["Sender"].asString(), "Business_Platform");

  // An event that awaits its answer, answered by the client.
  std::thread responder([&] {
    Json::Value event;
    // Waits until the plugin's event arrives. If it does not, the thread ends without an answer
    // and the checks after the call report it.
    if (!home.WaitFor([](const Json::Value& v) { return v.get("ReqType", "").asString() == "Event"; },
                      &event)) {
      return;
    }
    // The event is turned into its own answer. What is not overwritten, such as its Sequence, goes
    // back unchanged and lets the plugin find the waiting session.
    event["MsgType"] = "Response";
    event["Sender"] = "Business_HomeApp";
    event["Receiver"] = "Business_Platform";
    event["Result"] = "Success";
    event["Parameter"] = ParseJson(R"({"Seen":true})");
    home.SendPackage(event);
  });
  Answer got;
  Package trigger;
  // This call blocks until the answer is in, which is why the responder was started first.
  // "HomeApp" gets the prefix and so reaches the client registered above.
  EXPECT_TRUE(plugin->EventTrigger(trigger, ParameterOf(R"({"Action":"Hello"})"), "HomeApp", 5,
                                   got.Callback()));
  responder.join();
  ASSERT_EQ(got.Calls(), 1);
  EXPECT_EQ(got.parameter["Seen"].asBool(), true);

  // Stop and release while connected.
  auto stopped = std::async(std::launch::async, [&] {
    // Stop comes before the release, and both run away from the test's thread so that the wait for
    // them can be limited to 20 seconds.
    plugin->Stop();
    plugin.reset();
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The router's own message confirms that the connection was really closed, not just that Stop
  // returned.
  EXPECT_TRUE(router.WaitLine("[Business_Platform] closed"));
}

}  // namespace
}  // namespace dorrit_test
