#include "Scenario.h"

#include <gtest/gtest.h>

namespace e2e {

namespace {

bool IsEventFromPlatform(const Json::Value& p) {
  return Field(p, {"Sender"}).asString() == "Business_Platform" &&
         Field(p, {"ReqType"}).asString() == "Event";
}

// A client that plays application app.
std::unique_ptr<BusClient> JoinBus(int port, const std::string& name) {
  auto client = std::make_unique<BusClient>();
  EXPECT_TRUE(client->Connect(port, name)) << name;
  return client;
}

}  // namespace

void RunPlatformScenario(const HostLauncher& launcher, const Stage& stage, Router& router) {
  const int port = router.Port();
  auto monitor = JoinBus(port, "Monitor_e2e");
  auto home = JoinBus(port, "Business_HomepageApp");
  auto meeting = JoinBus(port, "Business_MeetingApp");
  auto chrome = JoinBus(port, "Business_ChromeApp");
  auto projector = JoinBus(port, "Business_ProjectorApp");
  auto toolbar = JoinBus(port, "Business_ToolbarApp");
  ASSERT_FALSE(::testing::Test::HasFailure());

  ASSERT_TRUE(stage.WriteConf("UserConfig.ini", "[SysConfig]\nlanguage=en_US\n"));

  ChildProcess host;
  std::vector<std::string> args = launcher.leading;
  args.push_back("--address");
  args.push_back(router.Address());
  ASSERT_TRUE(host.Start(launcher.program, args, launcher.env)) << launcher.program;

  // The plugin registers as Business_Platform on its own channel.
  ASSERT_TRUE(monitor->WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "RegTrace" &&
           Field(p, {"Sender"}).asString() == "Business_Platform";
  }, nullptr, 60s)) << host.Output();

  Json::Value answer;
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"CurrentApp":"","Language":"","MeetingUrl":"","DockTabButton":""})"),
                             &answer))
      << host.Output();
  EXPECT_EQ(CompactJson(answer),
            std::string(R"({"DockTabButton":{"AddButtonItem":"btMeeting|btEBoard|btProjection|btBrowser"},)") +
                R"("Language":"en_US","MeetingUrl":")" + DORRIT_MEETING_HOST + R"("})");

  // Home page, meeting (in use) and browser start: each start is announced
  // to the projection application.
  Json::Value event;
  ASSERT_TRUE(home->Report("Activate", "Start"));
  ASSERT_TRUE(projector->WaitForEvent("AppChanged", &event));
  EXPECT_EQ(CompactJson(Field(event, {"Parameter", "Parameter"})),
            R"({"CurrentApp":"HomepageApp","MeetingStatus":"UnUsed"})");
  // The event raised while the report is handled takes over its SessionId
  // (the first request of that client).
  EXPECT_EQ(Field(event, {"SessionId"}).asString(), "Business_HomepageApp-1");
  ASSERT_TRUE(meeting->Report("Activate", "Start", ParseJson(R"({"MeetingStatus":"InUse"})")));
  ASSERT_TRUE(projector->WaitForEvent("AppChanged", &event));
  EXPECT_EQ(CompactJson(Field(event, {"Parameter", "Parameter"})),
            R"({"CurrentApp":"MeetingApp","MeetingStatus":"InUse"})");
  ASSERT_TRUE(chrome->Report("Activate", "Start"));
  ASSERT_TRUE(projector->WaitForEvent("AppChanged", &event));
  EXPECT_EQ(CompactJson(Field(event, {"Parameter", "Parameter"})),
            R"({"CurrentApp":"ChromeApp","MeetingStatus":"InUse"})");

  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"CurrentApp":"","MeetingStatus":""})"), &answer));
  EXPECT_EQ(CompactJson(answer), R"({"CurrentApp":"ChromeApp","MeetingStatus":"InUse"})");

  // The browser stops with no business left while the meeting is in use:
  // the meeting comes forward.
  ASSERT_TRUE(chrome->Report("UnActivate", "Stop", ParseJson(R"({"BusinessCnt":0})")));
  ASSERT_TRUE(meeting->WaitForEvent("Activate", &event));
  EXPECT_EQ(CompactJson(Field(event, {"Parameter"})), R"({"Action":"Activate"})");
  EXPECT_FALSE(Field(event, {"NeedResponse"}).asBool());

  // The meeting ends: the home page comes forward and the stack runs empty.
  ASSERT_TRUE(meeting->Report("UnActivate", "Stop", ParseJson(R"({"BusinessCnt":0,"MeetingStatus":"UnUsed"})")));
  ASSERT_TRUE(home->WaitForEvent("Activate"));
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"CurrentApp":"","MeetingStatus":""})"), &answer));
  EXPECT_EQ(CompactJson(answer), R"({"MeetingStatus":"UnUsed"})");

  // A relay: the web-socket state goes to "Platform" as a capability call.
  ASSERT_TRUE(home->Event("WebSocketConnCng", ParseJson(R"({"State":"Connected"})")));
  ASSERT_TRUE(monitor->WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "Ability" &&
           Field(p, {"Receiver"}).asString() == "Platform";
  }, &event));
  EXPECT_EQ(CompactJson(Field(event, {"Parameter"})),
            R"({"Actions":{"Platform":{"Action":"WebSocketConnCng","State":"Connected"}}})");
  EXPECT_TRUE(router.Process().WaitForOutput("WebSocketConnCng")) << router.Process().Output();

  // The script decides the hosted-network call: the projection application
  // is told.
  ASSERT_TRUE(home->Event("HostedNetworkSwChanged", ParseJson(R"({"State":"On","SSID":"Room-101"})")));
  ASSERT_TRUE(projector->WaitFor([](const Json::Value& p) {
    return Field(p, {"ReqType"}).asString() == "Ability";
  }, &event)) << host.Output();
  EXPECT_EQ(Field(event, {"Parameter", "Actions", "Business_ProjectorApp", "Action"}).asString(),
            "NetworkStateChange");
  EXPECT_EQ(Field(event, {"Parameter", "Actions", "Business_ProjectorApp", "SSID"}).asString(),
            "Room-101");
  EXPECT_EQ(Field(event, {"Parameter", "Actions", "Business_ProjectorApp", "ReportedBy"}).asString(),
            "Business_HomepageApp");

  // Screens: a change with two screens is announced to all applications.
  const char* screens = R"({"ScreenInfo":{
      "PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"\\\\.\\DISPLAY1"},
      "SecondaryScreen":{"Left":1920,"Top":0,"Right":3200,"Bottom":1024,"DisplayDevName":"\\\\.\\DISPLAY2"}}})";
  ASSERT_TRUE(home->Event("ScreenChange", ParseJson(screens)));
  for (BusClient* client : {home.get(), meeting.get(), chrome.get(), projector.get(), toolbar.get()}) {
    ASSERT_TRUE(client->WaitForEvent("ScreenChange", &event)) << client->Name();
    EXPECT_EQ(Field(event, {"Receiver"}).asString(), "All");
    EXPECT_EQ(Field(event, {"Parameter", "Parameter", "NewStatus"}).asString(), "DoubleScreen");
    EXPECT_EQ(Field(event, {"Parameter", "Parameter", "OldStatus"}).asString(), "SingleScreen");
  }
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"PrimaryScreen":""})"), &answer));
  EXPECT_EQ(CompactJson(answer),
            R"({"PrimaryScreen":{"Bottom":1080,"DockSize":0,"Left":0,"Right":1920,"Top":0},)"
            R"("SecondaryScreen":{"Bottom":1024,"DockSize":0,"Left":1920,"Right":3200,"Top":0}})");

  // An application initialises: the version is kept, the mode decided.
  ASSERT_TRUE(home->Event("AppInitialize", ParseJson(R"({"SmartVersion":"9.9.1"})")));
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"SmartVersion":"","DisplayMode":""})"), &answer));
  EXPECT_EQ(Field(answer, {"SmartVersion"}).asString(), "9.9.1");
  const std::string mode = Field(answer, {"DisplayMode"}).asString();
  EXPECT_TRUE(mode == "SingleScreen" || mode == "DoubleScreen") << mode;

  // Settings are read afresh: an edited INI file changes the next answer.
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"HomepageUrl":""})"), &answer));
  EXPECT_EQ(Field(answer, {"HomepageUrl"}).asString(), "https://pages.example.com/next/#/home");
  ASSERT_TRUE(stage.WriteConf("BaseConfig.ini",
                              "[SysConfig]\nBackstageHtmPrefix=https://edited.test.invalid/next\n"));
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"HomepageUrl":""})"), &answer));
  EXPECT_EQ(Field(answer, {"HomepageUrl"}).asString(), "https://edited.test.invalid/next/#/home");

  // The script edited while the plugin runs: a later switch uses the new
  // version (the change is noticed by the script folder's monitor).
  ASSERT_TRUE(stage.WriteConf("Script_Platform.lua", R"(
function OnHostedNetworkSwChanged(param)
  return true, '{"Receiver":"Business_ChromeApp","Parameter":{"Actions":{"Business_ChromeApp":' ..
               '{"Action":"NetworkStateChange","State":"' .. param.State .. '"}}}}'
end
)", true));
  bool edited = false;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!edited && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(home->Event("HostedNetworkSwChanged", ParseJson(R"({"State":"Off"})")));
    edited = chrome->WaitFor([](const Json::Value& p) {
      return Field(p, {"ReqType"}).asString() == "Ability" &&
             Field(p, {"Parameter", "Actions", "Business_ChromeApp", "State"}).asString() == "Off";
    }, nullptr, 2s);
  }
  EXPECT_TRUE(edited) << host.Output();

  // Reset: the home page comes forward.
  ASSERT_TRUE(chrome->Report("Activate", "Start"));
  ASSERT_TRUE(chrome->Event("Reset", Json::Value(Json::objectValue)));
  ASSERT_TRUE(home->WaitForEvent("Activate"));
  ASSERT_TRUE(toolbar->Query(ParseJson(R"({"CurrentApp":""})"), &answer));
  EXPECT_TRUE(answer.isNull()) << CompactJson(answer);

  // Everything the platform raised, in order, as the monitor saw it.
  std::vector<std::string> raised;
  for (const Json::Value& p : monitor->Inbox()) {
    if (IsEventFromPlatform(p)) raised.push_back(Summary(p));
  }
  EXPECT_EQ(raised, (std::vector<std::string>{
                        "Business_ProjectorApp AppChanged", "Business_ProjectorApp AppChanged",
                        "Business_ProjectorApp AppChanged", "Business_MeetingApp Activate",
                        "Business_HomepageApp Activate", "All ScreenChange",
                        "Business_ProjectorApp AppChanged", "Business_HomepageApp Activate"}));

  // A line "quit" stops the host, which stops the plugin and exits 0.
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
  EXPECT_NE(host.Output().find("dorrit-host: stopped"), std::string::npos) << host.Output();
}

}  // namespace e2e
