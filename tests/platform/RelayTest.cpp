// Dispatch by action, the relays to "Platform" and the handlers that do nothing.
#include "PlatformFixture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace platform_test {
namespace {

// A row drives one run of RelaysOneEntryToPlatform: action and inner build the incoming event,
// entry is the JSON expected under Actions.Platform of the package sent on, and name becomes the
// test's suffix. The pointers refer to string literals, so copying a row needs no ownership.
struct RelayCase {
  const char* name;
  const char* action;
  const char* inner;  // JSON text, or null for no "Parameter"
  const char* entry;  // the expected "Platform" entry
};

class RelayTest : public PlatformTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayTest, RelaysOneEntryToPlatform) {
  const RelayCase& c = GetParam();
  // A null inner gives a null Json::Value, which is not the same input as "{}". The rows
  // WebSocketWithoutParameter and WebSocketWithoutState cover both, and both must end in an empty
  // State.
  Package event = MakeEvent("Business_HomepageApp", c.action,
                            c.inner ? ParseJson(c.inner) : Json::Value());
  Dispatch(event);
  std::vector<Package> sent = channel_->Sent();
  // This has to be an ASSERT, because sent[0] is read next and would be undefined on an empty
  // vector.
  ASSERT_EQ(sent.size(), 1u);
  const Json::Value& call = sent[0].Root();
  EXPECT_TRUE(SentByPlatform(sent[0], {"Platform", "Ability", &event}));
  Json::Value expected(Json::objectValue);
  expected["Actions"]["Platform"] = ParseJson(c.entry);
  // Comparing the whole Parameter catches surplus members as well as missing ones. In the row
  // WebSocketState the input has "Extra":1 and the expected entry lacks it, so copying the input
  // wholesale would fail.
  EXPECT_EQ(call["Parameter"], expected) << TavrinBoard::ToCompactJson(call["Parameter"]);
  EXPECT_TRUE(StackItems().empty());
}

// WebSocketConnCng picks out State and falls back to "". RefreshLoginResult and SystemDisplayMode
// nest their input whole under Parameter, and a missing input shows as null.
// ProjEsharePortInitFailed goes out under the shorter name EsharePortInitFailed and drops its
// Port. The names become test suffixes, so gtest needs them unique and without spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Platform, RelayTest,
    ::testing::Values(
        RelayCase{"WebSocketState", "WebSocketConnCng", R"({"State":"Connected","Extra":1})",
                  R"({"Action":"WebSocketConnCng","State":"Connected"})"},
        RelayCase{"WebSocketWithoutState", "WebSocketConnCng", "{}",
                  R"({"Action":"WebSocketConnCng","State":""})"},
        RelayCase{"WebSocketWithoutParameter", "WebSocketConnCng", nullptr,
                  R"({"Action":"WebSocketConnCng","State":""})"},
        RelayCase{"LoginResult", "RefreshLoginResult", R"({"Result":"OK","Token":{"t":"x"}})",
                  R"({"Action":"RefreshLoginResult","Parameter":{"Result":"OK","Token":{"t":"x"}}})"},
        RelayCase{"LoginResultWithoutParameter", "RefreshLoginResult", nullptr,
                  R"({"Action":"RefreshLoginResult","Parameter":null})"},
        RelayCase{"PortFailure", "ProjEsharePortInitFailed", R"({"Port":8000})",
                  R"({"Action":"EsharePortInitFailed"})"},
        RelayCase{"DisplayMode", "SystemDisplayMode",
                  R"({"Settings":{"Mode":"Extend","List":[1,2]},"By":"user"})",
                  R"({"Action":"SystemDisplayMode","Parameter":{"Settings":{"Mode":"Extend","List":[1,2]},"By":"user"}})"}),
    [](const ::testing::TestParamInfo<RelayCase>& info) { return std::string(info.param.name); });

// Vector equality checks order too, so the names stand in the order in which Handlers() yields
// them, here alphabetical. Adding, removing or renaming a handler fails this test until the list
// follows.
TEST_F(PlatformTest, HandlerTableHasTheTwelveActions) {
  std::vector<std::string> names;
  for (const auto& entry : plugin_->Handlers()) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "AppInitialize", "HostedNetworkSwChanged", "PlatformXmlConfig",
                       "ProjEsharePortInitFailed", "QuentaPassChanged", "QuitApplication",
                       "RefreshLoginResult", "Reset", "ScreenChange", "StateChanged",
                       "SystemDisplayMode", "WebSocketConnCng"}));
}

TEST_F(PlatformTest, UnknownActionsAndQuitDoNothing) {
  // The start report puts ChromeApp on the stack, so the last check has something that a wrongly
  // handled action could disturb. Clearing what it sent makes a later empty Sent() speak for the
  // dispatches below alone.
  Dispatch(StartReport("ChromeApp"));
  channel_->ClearSent();
  dorrit_test::LogCapture log(LogLevel::Debug);
  // The table holds "Reset", so the lower-case spelling counts as an unknown action.
  Dispatch(MakeEvent("Business_ChromeApp", "reset", Json::Value(Json::objectValue)));
  Dispatch(MakeEvent("Business_ChromeApp", "NoSuchAction", ParseJson(R"({"State":"x"})")));
  // These four vary the shape instead of the name: no Action, a numeric Action, a bare string that
  // equals a real action name, and an array.
  Dispatch(MakeRequest("Business_ChromeApp", "Event", ParseJson(R"({"Parameter":{}})")));
  Dispatch(MakeRequest("Business_ChromeApp", "Event", ParseJson(R"({"Action":7})")));
  Dispatch(MakeRequest("Business_ChromeApp", "Event", ParseJson(R"("StateChanged")")));
  Dispatch(MakeRequest("Business_ChromeApp", "Event", ParseJson(R"([1,2])")));
  // gtest evaluates the streamed message just on failure, so front() is not reached when Lines()
  // is empty.
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().message;
  Dispatch(MakeEvent("Business_ChromeApp", "QuitApplication", Json::Value(Json::objectValue)));
  EXPECT_TRUE(channel_->Sent().empty());
  EXPECT_EQ(StackItems(), std::vector<std::string>{"ChromeApp"});
}

TEST_F(PlatformTest, EventAskingForAnAnswerGetsAnUnfilledSuccess) {
  for (const char* action : {"Reset", "QuitApplication", "WebSocketConnCng", "Unknown"}) {
    Package request = MakeEvent("Business_HomepageApp", action, Json::Value(Json::objectValue), true);
    Package response = request.Clone();
    // The response starts as a clone of the event, so a null Parameter afterwards means that the
    // event's own body was not echoed back. The unknown action has to return true like the three
    // known ones.
    ASSERT_TRUE(plugin_->ProcessingFun(request, response, "Event"));
    EXPECT_EQ(response.Result(), "Success") << action;
    EXPECT_TRUE(response.Root()["Parameter"].isNull()) << action;
  }
}

// The whole road through the processor threads: a report fed to the channel
// is dispatched, its event goes out, then the answer it asked for.
TEST_F(PlatformTest, ReportThroughTheProcessorIsAnswered) {
  plugin_->StartProcessor(channel_);
  Package report = StartReport("Business_MeetingApp", R"({"MeetingStatus":"InUse"})");
  report.Set("NeedResponse", true);
  channel_->Inject(report);
  // Two packages are due, the AppChanged event and the response. The checks below rely on that
  // order.
  ASSERT_TRUE(channel_->WaitSent(2));
  std::vector<Package> sent = channel_->Sent();
  EXPECT_EQ(Describe(sent[0]), "Business_ProjectorApp AppChanged MeetingApp/InUse");
  EXPECT_EQ(sent[1].MsgType(), "Response");
  EXPECT_EQ(sent[1].Result(), "Success");
  EXPECT_EQ(sent[1].Sequence(), report.Sequence());
  EXPECT_EQ(sent[1].Receiver(), "Business_MeetingApp");
  plugin_->Stop();
  EXPECT_EQ(StackItems(), std::vector<std::string>{"MeetingApp"});
}

}  // namespace
}  // namespace platform_test
