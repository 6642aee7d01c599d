// Configuration queries: each answer row against a known state and INI files.
#include "PlatformFixture.h"

#include "platform/PlatformVocabulary.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform_test {
namespace {

using dorrit_test::SetEnv;

// Neither prefix ends in a slash, because the expected answers add their own: kPage is followed
// directly by "/#/home".
const char kPage[] = "https://pages.test.invalid/next";
const char kApi[] = "https://api.test.invalid";

// Places the configuration directory in a fresh folder: the INI files are
// looked for in <tmp>/conf, beside the parent of a pretended executable.
class QueryTest : public PlatformTest {
 protected:
  // Runs after dir_ is constructed, so the folder exists by now. Only the path of bin/host matters
  // here; no such file is created. The values written are what the expected answers of the query
  // table repeat, such as en_US for "Language", so a change here needs the same change there.
  QueryTest() {
    std::filesystem::create_directories(std::filesystem::path(dir_.Path()) / "conf");
    std::filesystem::create_directories(std::filesystem::path(dir_.Path()) / "bin");
    SetEnv("DORRIT_EXE_PATH", (std::filesystem::path(dir_.Path()) / "bin" / "host").string());
    WriteIni("BaseConfig.ini", std::string("[SysConfig]\nBackstageHtmPrefix=") + kPage +
                                   "\nBackstageApiPrefix=" + kApi + "\n");
    WriteIni("UserConfig.ini", "[SysConfig]\nlanguage=en_US\n");
    WriteIni("SysConfig.ini", "[SysConfig]\nDockBarItem=btMeeting|btBrowser\n");
  }
  // The environment belongs to the whole process, so the path into this test's folder must not
  // stay behind for later tests.
  ~QueryTest() override { SetEnv("DORRIT_EXE_PATH", ""); }

  void WriteIni(const std::string& file, const std::string& text) {
    // ASSERT_TRUE returns from the function it stands in, which must return void, so it cannot be
    // used directly in the constructor. A failed write is recorded as a fatal failure, but the
    // caller carries on after this helper.
    ASSERT_TRUE(dir_.Write((std::filesystem::path("conf") / file).string(), text));
  }

  // Two monitors enumerated, two screens reported, a version, a stack and
  // every answered status.
  void Populate() {
    // Indexing with L"B" is enough to insert a second entry with default fields, so the map holds
    // two screens and only A is set as primary.
    plugin_->SetScreenSource([] {
      ScreenMap screens;
      screens[L"A"].primary = true;
      screens[L"B"];
      return screens;
    });
    // The raw string leaves the backslashes to the JSON parser, which halves them: the first
    // device name arrives as \\.\DISPLAY1.
    Dispatch(MakeEvent("Business_HomepageApp", "AppInitialize", ParseJson(R"({
      "SmartVersion": "3.2.1",
      "ScreenInfo": {
        "PrimaryScreen": {"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DisplayDevName":"\\\\.\\DISPLAY1"},
        "SecondaryScreen": {"Left":1920,"Top":0,"Right":3200,"Bottom":1024,"DisplayDevName":"\\\\.\\DISPLAY2"}}})")));
    // Each status gets a different value, so an answer that mixed up two members would not match
    // its row.
    Dispatch(MakeEvent("Business_HomepageApp", "StateChanged", ParseJson(R"({
      "EBoardStatus":"eb", "ProjectorStatus":"ps", "ProjectorPushStatus":"pps",
      "ProjectorBroadStatus":"pbs", "HomepageStatus":"hs", "MeetingStatus":"ms",
      "MeetingType":"mt", "shareType":"st", "ChromeAppStatus":"cs", "ChromeAppType":"ct",
      "QuentaPassStatus":"qs"})")));
    // The order matters: ChromeApp starts last, and the "CurrentApp" rows expect it and not
    // HomepageApp.
    Dispatch(StartReport("HomepageApp"));
    Dispatch(StartReport("ChromeApp"));
  }

  dorrit_test::TempDir dir_;
};

// One row of the table. The answer may hold tokens such as @HOME@, which the test replaces before
// parsing, so the text need not be valid JSON until then.
struct QueryCase {
  const char* name;
  const char* query;
  const char* answer;  // whole result, JSON
};

// Returns members without the outer braces, so a row writes "{@HOME@}" to get an object. The rows
// expect the whole group whether a query names "HomepageUrl", "InfoPublishUrl" or both.
std::string HomeAnswer() {
  return std::string(R"("HomepageUrl":")") + kPage + R"(/#/home","InfoPublish":"0",)" +
         R"("InfoPublishUrl":"http://127.0.0.1/home.html","EventVector":["desktop_cloud_open",)" +
         R"("pCWireless_page_open","pCAndMobileWireless_page_open","meeting_explain_page_open",)" +
         R"("local_restart","change_language","Restart_Client","pcwireless_page_open",)" +
         R"("local_whiteboard_open","Quit_Client","Set_Net","Retry_ConnNet","Set_ProxyNet"])";
}

// Also a list of members without braces. The first four addresses are built on the API prefix and
// the other seven on the page prefix; asking for "EBoard_KavoInfoUrl" alone is expected to return
// all eleven.
std::string EBoardAnswer() {
  const std::string api = std::string(kApi) + "/mcloud/mag/ProxyForText/velmora-common/api/v1/";
  const std::string page = std::string(kPage) + "/velmora-whiteboard/#/";
  return R"("EBoard_KavoInfoUrl":")" + api + R"(tenant/getKavoInfo",)" +
         R"("EBoard_ServerFileCodeUrl":")" + api + R"(meetingFile/generateFileCode",)" +
         R"("EBoard_ReportFileInfoUrl":")" + api + R"(meetingFile/uploadFileInfo",)" +
         R"("EBoard_DownloadFileInfoUrl":")" + api + R"(meetingFile/getFileInfo",)" +
         R"("EBoard_SaveUrl":")" + page + R"(enterEmailAddress",)" +
         R"("EBoard_OpenUrl":")" + page + R"(openFileByScanning",)" +
         R"("EBoard_FileListUrl":")" + page + R"(whiteboarFileList",)" +
         R"("EBoard_InputEmailAddrUrl":")" + page + R"(enterEmailSend",)" +
         R"("EBoard_EmailSendingUrl":")" + page + R"(sendEmailStatus/sending",)" +
         R"("EBoard_EmailSendSuccUrl":")" + page + R"(sendEmailStatus/sendSuccess?SendEmail",)" +
         R"("EBoard_EmailSendFailUrl":")" + page + R"(sendEmailStatus/sendError?SendEmail")";
}

// The rectangles are those reported in Populate. The device names are not part of the answer, and
// "DockSize" is expected as 0 although the report did not contain it.
const char kScreens[] =
    R"("PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DockSize":0},)"
    R"("SecondaryScreen":{"Left":1920,"Top":0,"Right":3200,"Bottom":1024,"DockSize":0})";

// QueryTest already derives from testing::Test, so only the parameter interface is added here.
class QueryRowTest : public QueryTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryRowTest, Answers) {
  Populate();
  const QueryCase& c = GetParam();
  std::string answer = c.answer;
  auto replace = [&answer](const std::string& token, const std::string& text) {
    // Searches from the start after each replacement, so the inserted text must not contain its
    // own token, or the loop would never end.
    for (size_t at; (at = answer.find(token)) != std::string::npos;) answer.replace(at, token.size(), text);
  };
  replace("@HOME@", HomeAnswer());
  replace("@EBOARD@", EBoardAnswer());
  replace("@SCREENS@", kScreens);
  replace("@API@", kApi);
  replace("@MEETING@", DORRIT_MEETING_HOST);
  // Both sides are parsed values written out again, so spacing and member order in the table do
  // not matter: "VCenterPostilHOffset" may stand before "HCenterPostilVOffset". The whole result
  // is compared, so a member too many fails as well as a missing one.
  EXPECT_EQ(TavrinBoard::ToCompactJson(Query(ParseJson(c.query))),
            TavrinBoard::ToCompactJson(ParseJson(answer)));
}

// The rows pin down that a query is matched by member name while the value beside it is ignored:
// 1, null, {} and "" all work. Names are case-sensitive, so "language" finds nothing. An unknown
// name adds nothing to the other answers, and a query with only unknown names, or one that is not
// an object, gives null. The last argument turns each row's name into the test name, so names must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Platform, QueryRowTest,
    ::testing::Values(
        QueryCase{"ApiPrefix", R"({"BackstageApiUrlPrefix":""})", R"({"BackstageApiUrlPrefix":"@API@"})"},
        QueryCase{"DisplayMode", R"({"DisplayMode":1})", R"({"DisplayMode":"DoubleScreen"})"},
        QueryCase{"PrimaryScreen", R"({"PrimaryScreen":null})", "{@SCREENS@}"},
        QueryCase{"SecondaryScreen", R"({"SecondaryScreen":{}})", "{@SCREENS@}"},
        QueryCase{"BothScreens", R"({"PrimaryScreen":1,"SecondaryScreen":1})", "{@SCREENS@}"},
        QueryCase{"Language", R"({"Language":""})", R"({"Language":"en_US"})"},
        QueryCase{"SmartVersion", R"({"SmartVersion":""})", R"({"SmartVersion":"3.2.1"})"},
        QueryCase{"DockTabButton", R"({"DockTabButton":""})",
                  R"({"DockTabButton":{"AddButtonItem":"btMeeting|btBrowser"}})"},
        QueryCase{"ToolbarPosOffset", R"({"ToolbarPosOffset":""})",
                  R"({"ToolbarPosOffset":{"VCenterPostilHOffset":-20,"HCenterPostilVOffset":-108}})"},
        QueryCase{"HomepageUrl", R"({"HomepageUrl":""})", "{@HOME@}"},
        QueryCase{"InfoPublishUrl", R"({"InfoPublishUrl":""})", "{@HOME@}"},
        QueryCase{"HomeMembersOnce", R"({"HomepageUrl":"","InfoPublishUrl":""})", "{@HOME@}"},
        QueryCase{"MeetingUrl", R"({"MeetingUrl":""})", R"({"MeetingUrl":"@MEETING@"})"},
        QueryCase{"EBoardUrls", R"({"EBoard_KavoInfoUrl":""})", "{@EBOARD@}"},
        QueryCase{"EBoardStatus", R"({"EBoardStatus":""})", R"({"EBoardStatus":"eb"})"},
        QueryCase{"ProjectorStatuses",
                  R"({"ProjectorStatus":"","ProjectorPushStatus":"","ProjectorBroadStatus":""})",
                  R"({"ProjectorStatus":"ps","ProjectorPushStatus":"pps","ProjectorBroadStatus":"pbs"})"},
        QueryCase{"OtherStatuses",
                  R"({"HomepageStatus":"","MeetingStatus":"","MeetingType":"","shareType":"","ChromeAppStatus":"","ChromeAppType":"","QuentaPassStatus":""})",
                  R"({"HomepageStatus":"hs","MeetingStatus":"ms","MeetingType":"mt","shareType":"st","ChromeAppStatus":"cs","ChromeAppType":"ct","QuentaPassStatus":"qs"})"},
        QueryCase{"CurrentApp", R"({"CurrentApp":""})", R"({"CurrentApp":"ChromeApp"})"},
        QueryCase{"SeveralRows", R"({"Language":"","CurrentApp":"","Nonsense":"","DisplayMode":""})",
                  R"({"Language":"en_US","CurrentApp":"ChromeApp","DisplayMode":"DoubleScreen"})"},
        QueryCase{"UnknownNamesOnly",
                  R"({"Nonsense":"","language":"","ProjectorType":"","GlobalWindowStatus":"","InfoPublish":""})",
                  "null"},
        QueryCase{"NotAnObject", R"(["Language","CurrentApp"])", "null"},
        QueryCase{"Scalar", R"("Language")", "null"}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// The vocabulary table the tools are built from names exactly the keys the
// platform answers: each of its keys, asked alone of a platform that has a
// value for everything, is in the answer.
TEST_F(QueryTest, EveryKeyOfTheVocabularyTableIsAnswered) {
  Populate();
  for (const auto& key : dorrit_platform::kPlatformQueryKeys) {
    Json::Value ask(Json::objectValue);
    ask[key.name] = "";
    EXPECT_TRUE(Query(ask).isMember(key.name)) << key.name;
  }
}

// Populate is not called here. "CurrentApp" and "PrimaryScreen" are expected to be absent from the
// answer, while the status and the display mode read "Unknown" and the version is an empty string.
TEST_F(QueryTest, EmptyStateAnswers) {
  // No stack, no version, no screens, no statuses.
  EXPECT_EQ(TavrinBoard::ToCompactJson(Query(ParseJson(
                R"({"CurrentApp":"","SmartVersion":"","PrimaryScreen":"","MeetingStatus":"","DisplayMode":""})"))),
            R"({"DisplayMode":"Unknown","MeetingStatus":"Unknown","SmartVersion":""})");
}

TEST_F(QueryTest, QueriesAreLoggedAndChangeNothing) {
  // Has to exist before the query runs, or the line logged by it would not be captured.
  dorrit_test::LogCapture log;
  Query(ParseJson(R"({"CurrentApp":"x"})"));
  EXPECT_TRUE(log.Has(R"(DorritPlugin::OnQuery()---> param = {"CurrentApp":"x"})", LogLevel::Info));
  EXPECT_TRUE(channel_->Sent().empty());
}

TEST_F(QueryTest, IniValuesAreReadAfreshAndJoinedAsTheyStand) {
  // This first read matters: if the value were kept from it, the check for fr_FR below would fail.
  EXPECT_EQ(Query(ParseJson(R"({"Language":""})"))["Language"].asString(), "en_US");
  WriteIni("UserConfig.ini", "[SysConfig]\nlanguage=fr_FR\n");
  // This prefix ends in a slash, so the joined address is expected to hold two in a row: nothing
  // trims it. The API key has no text after "=", so the whiteboard address starts directly at
  // "/mcloud".
  WriteIni("BaseConfig.ini", "[SysConfig]\nBackstageHtmPrefix=https://h.test.invalid/\n"
                             "BackstageApiPrefix=\n");
  Json::Value answer = Query(ParseJson(R"({"Language":"","HomepageUrl":"","EBoard_KavoInfoUrl":"","BackstageApiUrlPrefix":""})"));
  EXPECT_EQ(answer["Language"].asString(), "fr_FR");
  EXPECT_EQ(answer["HomepageUrl"].asString(), "https://h.test.invalid//#/home");
  EXPECT_EQ(answer["BackstageApiUrlPrefix"].asString(), "");
  EXPECT_EQ(answer["EBoard_KavoInfoUrl"].asString(),
            "/mcloud/mag/ProxyForText/velmora-common/api/v1/tenant/getKavoInfo");
  EXPECT_EQ(answer["EBoard_SaveUrl"].asString(),
            "https://h.test.invalid//velmora-whiteboard/#/enterEmailAddress");
}

// Configured text other than ASCII answers as it was written: UTF-8 in the
// result, \u escapes (a pair for a character past U+FFFF) in its JSON text.
TEST_F(QueryTest, TextOtherThanAsciiArrivesAsWritten) {
  // The byte order mark stands before the section header, so the values below are found only if
  // the reader skips it.
  const std::string bom = "\xEF\xBB\xBF";
  // The literal is split before the 5 because a hex escape takes in every hex digit that follows,
  // and "\xAC5" would be read as one oversized character. The text mixes characters of two, three
  // and four UTF-8 bytes.
  const std::string language =
      "caf\xC3\xA9 \xE2\x82\xAC" "5 \xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4 \xF0\x9F\x98\x80";
  WriteIni("UserConfig.ini", bom + "[SysConfig]\nlanguage=" + language + "\n");
  WriteIni("SysConfig.ini", bom + "[SysConfig]\nDockBarItem=btMeeting|bt\xC3\xA9\n");
  // Wrapped in a Parameter to look at both forms of one answer: GetValue holds the UTF-8 bytes,
  // ToString the escaped text.
  Parameter answer(Query(ParseJson(R"({"Language":"","DockTabButton":""})")));
  EXPECT_EQ(answer.GetValue()["Language"].asString(), language);
  EXPECT_EQ(answer.GetValue()["DockTabButton"]["AddButtonItem"].asString(), "btMeeting|bt\xC3\xA9");
  EXPECT_EQ(answer.ToString(),
            R"({"DockTabButton":{"AddButtonItem":"btMeeting|bt\u00e9"},)"
            R"("Language":"caf\u00e9 \u20ac5 \u4f1a\u8bae\u5ba4 \ud83d\ude00"})");
}

TEST_F(QueryTest, MissingFilesGiveTheBuiltInDefaults) {
  for (const char* file : {"BaseConfig.ini", "UserConfig.ini", "SysConfig.ini"}) {
    // The constructor has already written these files, so they are taken away again before the
    // first query.
    std::filesystem::remove(std::filesystem::path(dir_.Path()) / "conf" / file);
  }
  Json::Value answer = Query(ParseJson(R"({"Language":"","HomepageUrl":"","DockTabButton":"","BackstageApiUrlPrefix":""})"));
  EXPECT_EQ(answer["Language"].asString(), "zh_CN");
  EXPECT_EQ(answer["HomepageUrl"].asString(), std::string(DORRIT_DEFAULT_HTM_PREFIX) + "/#/home");
  EXPECT_EQ(answer["BackstageApiUrlPrefix"].asString(), DORRIT_DEFAULT_API_PREFIX);
  // Four items here against two in the fixture's own file, so a file that was still being read
  // would show up.
  EXPECT_EQ(answer["DockTabButton"]["AddButtonItem"].asString(),
            "btMeeting|btEBoard|btProjection|btBrowser");
}

TEST_F(QueryTest, XmlConfigIsPassedToAll) {
  // Kept in a variable because the envelope check below holds a pointer to it and compares session
  // ids.
  Package request = MakeEvent("Business_HomepageApp", "PlatformXmlConfig",
                              ParseJson(R"({"KeyXmlConfig":{"Key":"Screensaver","Value":[1,"a"]}})"));
  Dispatch(request);
  // The two odd inputs are expected to be forwarded too: a missing "KeyXmlConfig" goes out as
  // null, and plain text goes out unchanged.
  Dispatch(MakeEvent("Business_HomepageApp", "PlatformXmlConfig", Json::Value(Json::objectValue)));
  Dispatch(MakeEvent("Business_HomepageApp", "PlatformXmlConfig", ParseJson(R"({"KeyXmlConfig":"text"})")));
  std::vector<Package> sent = channel_->Sent();
  // Fatal on purpose, since the lines below index three packages.
  ASSERT_EQ(sent.size(), 3u);
  // The members left out of the braces take their defaults, so no response and a timeout of 0 are
  // expected.
  EXPECT_TRUE(SentByPlatform(sent[0], {"All", "Event", &request}));
  EXPECT_EQ(TavrinBoard::ToCompactJson(sent[0].Root()["Parameter"]),
            R"({"Action":"XmlConfig","Parameter":{"KeyXmlConfig":{"Key":"Screensaver","Value":[1,"a"]}}})");
  EXPECT_EQ(TavrinBoard::ToCompactJson(sent[1].Root()["Parameter"]),
            R"({"Action":"XmlConfig","Parameter":{"KeyXmlConfig":null}})");
  EXPECT_EQ(TavrinBoard::ToCompactJson(sent[2].Root()["Parameter"]),
            R"({"Action":"XmlConfig","Parameter":{"KeyXmlConfig":"text"}})");
}

TEST_F(QueryTest, QueryThroughTheProcessorIsAnswered) {
  Populate();
  // Drops whatever the events in Populate caused to be sent, so that the first package waited for
  // and read below is the answer to the query.
  channel_->ClearSent();
  // Started after Populate, so its direct calls into the plugin are over before the processor
  // handles packages.
  plugin_->StartProcessor(channel_);
  Package query = MakeRequest("Business_ToolbarApp", "Query",
                              ParseJson(R"({"ToolbarPosOffset":"","CurrentApp":""})"), true);
  channel_->Inject(query);
  // The answer does not come from a direct call as in Query, so the test waits for it, and stops
  // here if none arrives rather than index an empty list.
  ASSERT_TRUE(channel_->WaitSent(1));
  Package response = channel_->Sent()[0];
  EXPECT_EQ(response.MsgType(), "Response");
  EXPECT_EQ(response.Result(), "Success");
  EXPECT_EQ(response.Receiver(), "Business_ToolbarApp");
  // The sequence is what ties an answer to its request, so it must come back unchanged.
  EXPECT_EQ(response.Sequence(), query.Sequence());
  EXPECT_EQ(TavrinBoard::ToCompactJson(response.Root()["Parameter"]),
            R"({"CurrentApp":"ChromeApp","ToolbarPosOffset":{"HCenterPostilVOffset":-108,"VCenterPostilHOffset":-20}})");
}

}  // namespace
}  // namespace platform_test
