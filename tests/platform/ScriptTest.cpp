// The script form of the capability call, with real scripts: the sample
// conf/Script_Platform.lua behind "HostedNetworkSwChanged", and small scripts
// whose answers ask for a response and so wait.
#include "PlatformFixture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform_test {
namespace {

// Binary mode keeps the line endings as they are. A file that can't be opened gives an empty
// string instead of an error, and LoadSample checks for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ask runs the capability call on the test's own thread and blocks there while an answer is
// awaited. Whatever answers, a Responder thread or the channel's OnSend hook, therefore has to be
// in place before Ask is called.
class ScriptTest : public PlatformTest {
 protected:
  // The engine watches the script folder: release it before the folder goes.
  ~ScriptTest() override {
    plugin_->Stop();
    // Members of a derived class are destroyed before those of its base, so dir_ would go first
    // while plugin_ still lived. Resetting the plugin here reverses that order.
    plugin_.reset();
  }

  // Writes a script into the temporary folder and loads it.
  void Load(const std::string& text) {
    // A failed ASSERT returns from Load alone; the calling test goes on and fails at its later
    // checks.
    ASSERT_TRUE(dir_.Write("Script_Platform.lua", text));
    ASSERT_TRUE(plugin_->Engine().LoadScript(dir_.File("Script_Platform.lua")));
  }
  void LoadSample() {
    std::string sample = ReadFile(
        (std::filesystem::path(dorrit_test::SourceDir()) / "conf" / "Script_Platform.lua").string());
    ASSERT_FALSE(sample.empty()) << "conf/Script_Platform.lua not found under " << dorrit_test::SourceDir();
    Load(sample);
  }
  // A script function Ask that answers with the given package text.
  void LoadAnswer(const std::string& packageJson) {
    // The package sits in a Lua long bracket of level two, so its quotes and backslashes need no
    // escaping. Just the sequence ]==] inside the JSON would end it too early. The leading true
    // marks the call as successful.
    Load("function Ask(param)\n  return true, [==[" + packageJson + "]==]\nend\n");
  }

  // Answers the first outstanding request from another thread, as the
  // transfer thread does when the response arrives.
  std::thread Responder(const std::string& result, const Json::Value& parameter,
                        const std::string& errCode = "", const std::string& errMsg = "") {
    // The lambda copies the result, the parameter and the error texts but reaches the fixture
    // through this, so the thread has to be joined before the test ends.
    return std::thread([=] {
      // If no request shows up, the thread gives up quietly. The waiting caller then gets no
      // answer, and the test fails on its own checks.
      if (!channel_->WaitSent(1)) return;
      Package request = channel_->Sent()[0];
      // Cloning keeps the request's Sequence, by which the waiting session is found; sender and
      // receiver are swapped.
      Package response = request.Clone();
      response.Set("MsgType", std::string("Response"));
      response.Set("Sender", request.Receiver());
      response.Set("Receiver", request.Sender());
      response.Set("Result", result);
      response.Set("ErrCode", errCode);
      response.Set("ErrMsg", errMsg);
      response.Root()["Parameter"] = parameter;
      std::shared_ptr<TavrinBoard::Session> session;
      // TakeRequest yields null while there is no session to take, so it is polled. The result of
      // WaitUntil can be dropped, because the null check below covers running out of time.
      dorrit_test::WaitUntil([&] { return (session = plugin_->TakeRequest(request.Sequence())) != nullptr; });
      if (!session) return;
      // The response has to be in the session before ProcessResponse works on it.
      session->SetResponse(response);
      session->ProcessResponse();
    });
  }

  bool Ask(Parameter* result, const char* param = R"({"Q":1})") {
    // The trigger is kept in a member so that a test can compare the sent package with it after
    // the call.
    trigger_ = MakeEvent("Business_EBoardApp", "Anything", ParseJson(param));
    return plugin_->CapabilityCall(result, trigger_, "Ask", "object", {Parameter(ParseJson(param))});
  }

  dorrit_test::TempDir dir_;
  Package trigger_;
};

TEST_F(ScriptTest, SampleScriptTellsTheProjectionApplication) {
  LoadSample();
  Package event = MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged",
                            ParseJson(R"({"State":"On","SSID":"Room-101","Clients":[2,"x"]})"));
  dorrit_test::LogCapture log;
  Dispatch(event);
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value& call = sent[0].Root();
  // The handler wants no answer, so none is awaited.
  EXPECT_TRUE(SentByPlatform(sent[0], {"Business_ProjectorApp", "Ability", &event}));
  // State, SSID and Clients are taken over from the event's inner parameter, the mixed array
  // unchanged. ReportedBy and ReportSession are not in there: they match the sender and session of
  // the event package itself.
  Json::Value action(Json::objectValue);
  action["Action"] = "NetworkStateChange";
  action["Network"] = "HostedNetwork";
  action["State"] = "On";
  action["SSID"] = "Room-101";
  action["Clients"] = ParseJson(R"([2,"x"])");
  action["ReportedBy"] = "Business_HomepageApp";
  action["ReportSession"] = event.SessionId();
  Json::Value expected(Json::objectValue);
  expected["Actions"]["Business_ProjectorApp"] = action;
  EXPECT_EQ(call["Parameter"], expected) << TavrinBoard::ToCompactJson(call["Parameter"]);
  EXPECT_TRUE(log.Has("Capability Call1111: ", LogLevel::Info));
}

TEST_F(ScriptTest, SampleScriptDeclinesAReportWithoutState) {
  LoadSample();
  dorrit_test::LogCapture log;
  // Two ways of lacking State, an inner parameter without it and no inner parameter. Both end in
  // the same log line, hence the count of 2.
  Dispatch(MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged", ParseJson(R"({"SSID":"x"})")));
  Dispatch(MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged"));
  EXPECT_TRUE(channel_->Sent().empty());
  EXPECT_EQ(log.Count("Call lua function failed.", LogLevel::Error), 2);
}

// Nothing is loaded here, so the function does not exist. The outcome is the same as for a script
// that returns false.
TEST_F(ScriptTest, WithoutAScriptNothingIsSent) {
  dorrit_test::LogCapture log;
  Dispatch(MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged", ParseJson(R"({"State":"On"})")));
  EXPECT_TRUE(channel_->Sent().empty());
  EXPECT_TRUE(log.Has("Call lua function failed.", LogLevel::Error));
}

TEST_F(ScriptTest, AnsweredRequestFillsTheResult) {
  LoadAnswer(R"({"Receiver":"Business_EBoardApp","NeedResponse":true,"Timeout":0,)"
             R"("Parameter":{"Actions":{"Business_EBoardApp":{"Action":"GetVersion"}}}})");
  // The responder has to run before Ask, which blocks this thread. Started afterwards, it would
  // come too late, as the request would have gone unanswered for its whole timeout.
  std::thread responder = Responder("Success", ParseJson(R"({"Version":"2.1"})"));
  Parameter result;
  EXPECT_TRUE(Ask(&result));
  // Joining first makes sure that the responder is done with the channel and the plugin before
  // they are inspected.
  responder.join();
  EXPECT_EQ(result.GetValue(), ParseJson(R"({"Version":"2.1"})"));
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  // 0 in the answer means 5.
  EXPECT_TRUE(SentByPlatform(sent[0], {"Business_EBoardApp", "Ability", &trigger_, true, 5}));
  EXPECT_EQ(plugin_->OutstandingRequests(), 0u);
}

TEST_F(ScriptTest, FailureAnswerLeavesTheResult) {
  LoadAnswer(R"({"Receiver":"Business_EBoardApp","NeedResponse":true,"Timeout":3,"Parameter":{}})");
  dorrit_test::LogCapture log;
  std::thread responder = Responder("Failure", ParseJson(R"({"x":1})"), "501", "busy");
  // The preset value makes a write to the result visible: the failure carries {"x":1}, and none of
  // it may arrive here.
  Parameter result(ParseJson(R"("unchanged")"));
  EXPECT_FALSE(Ask(&result));
  responder.join();
  EXPECT_EQ(result.GetValue(), ParseJson(R"("unchanged")"));
  EXPECT_TRUE(log.Has("Trigger Event returns a failure: code=501, errmsg=busy", LogLevel::Warn));
  // A timeout other than 0 is passed on as the script gave it.
  EXPECT_EQ(channel_->Sent()[0].Timeout(), 3u);
}

TEST_F(ScriptTest, AnswerThroughTheProcessorThreads) {
  LoadAnswer(R"({"Receiver":"Business_EBoardApp","NeedResponse":true,"Timeout":10,"Parameter":{"Actions":{}}})");
  // The channel stores this callback, so a shared pointer inside it would make the channel own
  // itself and never be freed.
  std::weak_ptr<FakeChannel> weak = channel_;
  channel_->OnSend([weak](const Package& request) {
    auto channel = weak.lock();
    // Packages that ask for no answer are left alone; without this test the hook would answer
    // those as well.
    if (!channel || request.MsgType() != "Request" || !request.NeedResponse()) return;
    Package response = request.Clone();
    response.Set("MsgType", std::string("Response"));
    response.Set("Sender", request.Receiver());
    response.Set("Receiver", request.Sender());
    response.Set("Result", std::string("Success"));
    response.Root()["Parameter"] = ParseJson(R"({"Done":true})");
    channel->Inject(response);
  });
  // The injected answer reaches the waiting session through the processor's threads, so they must
  // be running before Ask sends.
  plugin_->StartProcessor(channel_);
  Parameter result;
  EXPECT_TRUE(Ask(&result));
  EXPECT_EQ(result.GetValue(), ParseJson(R"({"Done":true})"));
  plugin_->Stop();
}

TEST_F(ScriptTest, UnansweredRequestGivesUpAndIsRemoved) {
  LoadAnswer(R"({"Receiver":"Business_EBoardApp","NeedResponse":true,"Timeout":1,"Parameter":{}})");
  dorrit_test::LogCapture log;
  Parameter result;
  // Nothing answers here, so the call really takes about the one second that the script asks for.
  // Afterwards the session has to be gone, or it would block a later call that waits.
  EXPECT_FALSE(Ask(&result));
  EXPECT_TRUE(log.Has("Trigger Event to return failure or timeout.", LogLevel::Error));
  EXPECT_EQ(plugin_->OutstandingRequests(), 0u);
}

// The rows share one outcome, a request sent without waiting, and differ in the reason for it. The
// receiver column shows where the package must go after empty or unreadable values have been
// replaced.
struct NoWaitCase {
  const char* name;
  const char* answer;      // the script's package text
  bool withResult;         // whether the caller asks for the answer
  const char* receiver;    // expected receiver of the sent request
};

class ScriptNoWaitTest : public ScriptTest, public ::testing::WithParamInterface<NoWaitCase> {};

TEST_P(ScriptNoWaitTest, SendsWithoutWaitingAndReportsFalse) {
  const NoWaitCase& c = GetParam();
  LoadAnswer(c.answer);
  Parameter result;
  // False means here that no answer was obtained, not that sending failed: the package checked
  // below did go out.
  EXPECT_FALSE(Ask(c.withResult ? &result : nullptr));
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Receiver(), c.receiver);
  EXPECT_FALSE(sent[0].NeedResponse());
  EXPECT_EQ(plugin_->OutstandingRequests(), 0u);
  EXPECT_TRUE(result.GetValue().isNull());
}

// One reason is enough to suppress the wait: no result wanted, a receiver that is empty or "All",
// or an answer not asked for. Text that does not parse is still sent, as a package to "All".
INSTANTIATE_TEST_SUITE_P(
    Platform, ScriptNoWaitTest,
    ::testing::Values(
        NoWaitCase{"NoResultWanted", R"({"Receiver":"Business_EBoardApp","NeedResponse":true,"Parameter":{}})",
                   false, "Business_EBoardApp"},
        NoWaitCase{"EmptyReceiverIsAll", R"({"Receiver":"","NeedResponse":true,"Parameter":{}})", true, "All"},
        NoWaitCase{"ReceiverAll", R"({"Receiver":"All","NeedResponse":true,"Parameter":{}})", true, "All"},
        NoWaitCase{"NoResponseAsked", R"({"Receiver":"Business_EBoardApp","NeedResponse":false})", true,
                   "Business_EBoardApp"},
        NoWaitCase{"TextIsNotJson", "not json at all", true, "All"}),
    [](const ::testing::TestParamInfo<NoWaitCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptTest, ScriptSaysNoAndNothingIsSent) {
  Load("function Ask(param) return false, 'no' end\n");
  dorrit_test::LogCapture log;
  Parameter result;
  EXPECT_FALSE(Ask(&result));
  EXPECT_TRUE(channel_->Sent().empty());
  EXPECT_TRUE(log.Has("Call lua function failed.", LogLevel::Error));
}

TEST_F(ScriptTest, ScriptSeesTheTriggeringPackageAsContext) {
  // The script joins values from the global context and from its argument into one JSON text. Q is
  // inserted without quotes, so it arrives as the number 7 and not as a string.
  Load(R"(function Ask(param)
  return true, '{"Receiver":"All","Parameter":{"From":"' .. context.Sender .. '","Session":"' ..
      context.SessionId .. '","Action":"' .. context.Parameter.Action .. '","Q":' .. param.Q .. '}}'
end
)");
  // The null result means that nothing is awaited, so false is the expected return although the
  // package is sent.
  EXPECT_FALSE(Ask(nullptr, R"({"Q":7})"));
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  Json::Value expected(Json::objectValue);
  expected["From"] = "Business_EBoardApp";
  expected["Session"] = trigger_.SessionId();
  expected["Action"] = "Anything";
  expected["Q"] = 7;
  EXPECT_EQ(sent[0].Root()["Parameter"], expected);
}

// A script that never returns, on the processor's threads: the call is cut at
// its time limit, the event is a failed call, and the query queued behind it
// is answered.
TEST_F(ScriptTest, LoopingScriptIsCutAtItsLimitAndTheNextQueryIsAnswered) {
  Load("function OnHostedNetworkSwChanged(param) while true do end end\n");
  // SetLimits takes both limits together, so the current memory limit is handed back unchanged
  // while the time is cut to 200 ms.
  plugin_->Engine().SetLimits({std::chrono::milliseconds(200), plugin_->Engine().Limits().memory});
  dorrit_test::LogCapture log;
  plugin_->StartProcessor(channel_);
  // The order matters: the event goes in first, so the query has to wait behind the looping
  // script. It can be answered just because that call is cut.
  channel_->Inject(MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged",
                             ParseJson(R"({"State":"On"})")));
  Package query = MakeRequest("Business_HomepageApp", "Query", ParseJson(R"({"CurrentApp":""})"), true);
  channel_->Inject(query);
  // The 60 seconds are an upper bound for slow machines; the wait ends when a package with the
  // query's Sequence is sent.
  ASSERT_TRUE(channel_->WaitSentText(query.Sequence(), std::chrono::seconds(60)));
  EXPECT_TRUE(log.Has("Lua function [OnHostedNetworkSwChanged] cut: it ran longer than its time "
                      "limit of 200 ms.",
                      LogLevel::Error));
  EXPECT_TRUE(log.Has("Call lua function failed.", LogLevel::Error));
  std::vector<Package> sent = channel_->Sent();
  ASSERT_EQ(sent.size(), 1u);  // the answer only: the cut call sent nothing
  EXPECT_EQ(sent[0].Result(), "Success");
  plugin_->Stop();
}

// Stopping the plugin while its script loops: with a time limit far beyond
// the test's bounds, only the stop can end the call, and Stop returns.
TEST_F(ScriptTest, StopReturnsWhileTheScriptLoops) {
  Load("function OnHostedNetworkSwChanged(param) while true do end end\n");
  plugin_->Engine().SetLimits({std::chrono::hours(10), plugin_->Engine().Limits().memory});
  dorrit_test::LogCapture log;
  plugin_->StartProcessor(channel_);
  channel_->Inject(MakeEvent("Business_HomepageApp", "HostedNetworkSwChanged",
                             ParseJson(R"({"State":"On"})")));
  // Stop must meet a call in progress. Without this wait it could come before the script starts,
  // and the test would prove nothing about ending a loop.
  ASSERT_TRUE(log.WaitFor("PT_OBJECT 6"));  // logged as the call starts
  // Stop runs on a thread of its own so that the test can put a bound on the wait for it.
  auto stopped = std::async(std::launch::async, [this] { plugin_->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(log.Has("Lua function [OnHostedNetworkSwChanged] cut: the plugin is stopping.",
                      LogLevel::Error));
}

}  // namespace
}  // namespace platform_test
