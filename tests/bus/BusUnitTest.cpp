// The pure half of dorrit-bus: command lines to packages, addresses,
// scenario files and the matching of expectations.
#include "BusCli.h"
#include "BusCommands.h"
#include "BusWire.h"
#include "Colour.h"
#include "PackageFilter.h"
#include "Scenario.h"
#include "NameNotice.h"
#include "Vocabulary.h"

#include "support/TestSupport.h"
#include "tools/router/RouterAnswers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dorrit_bus {
namespace {

// Checks the parts of dorrit-bus that work without a router or child process. A command line goes
// through Parse() into an Invocation, and BuildRequest turns that into a package, but only after a
// status of -1, which means the words were accepted and there is something to run. Further tests
// cover the lines monitor prints, the filters, router addresses, word suggestions, and scenario
// files with the matching of their expectations. Many of them are tables whose rows pair an input
// with the expected result or a part of the error text. J() reads the JSON literals and reports a
// broken one as a test failure.
Json::Value J(const std::string& text) {
  Json::Value v;
  std::string error;
  EXPECT_TRUE(ParseJson(text, &v, &error)) << text << ": " << error;
  return v;
}

// Parses a command line given as words (without the program name).
int Parse(std::vector<std::string> words, Invocation* inv, std::string* out = nullptr,
          std::string* error = nullptr) {
  // ParseCommandLine gets arguments as main does, with the program's name at index 0.
  words.insert(words.begin(), "dorrit-bus");
  std::vector<const char*> argv;
  // The pointers lead into the strings of words, so words must not change between here and the end
  // of the parse.
  for (const auto& w : words) argv.push_back(w.c_str());
  std::ostringstream printed;
  std::string why;
  const int status = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), inv, printed, &why);
  // Both results are overwritten even when empty, so a caller that reuses a string sees no text
  // from an earlier parse.
  if (out) *out = printed.str();
  if (error) *error = why;
  return status;
}

// ---------------------------------------------------------------------------
// Command lines to the package they send.

struct CommandCase {
  // Becomes part of the test's name, so it must be unique in its table and made of letters, digits
  // and underscores.
  const char* name;
  std::vector<std::string> words;
  // The full name on the bus, after the command has added Business_ where it was left out.
  const char* receiver;
  const char* reqType;
  bool needResponse;
  // Compared as text, so members stand in the order JsonCpp writes them, sorted by name, whatever
  // the order on the command line.
  const char* parameter;  // the whole Parameter, compact
};

// Gives the parameterized suite its name; the cases come from the instantiation below.
class CommandPackage : public ::testing::TestWithParam<CommandCase> {};

// Takes each row the whole way from words to package. The name tester stands for the client's own
// bus name.
TEST_P(CommandPackage, BuildsTheRequest) {
  const CommandCase& c = GetParam();
  Invocation inv;
  ASSERT_EQ(Parse(c.words, &inv), -1);
  Json::Value request;
  std::string error;
  ASSERT_TRUE(BuildRequest(inv, "tester", &request, &error)) << error;
  EXPECT_EQ(request["Receiver"].asString(), c.receiver);
  EXPECT_EQ(request["ReqType"].asString(), c.reqType);
  EXPECT_EQ(request["MsgType"].asString(), "Request");
  EXPECT_EQ(request["NeedResponse"].asBool(), c.needResponse);
  EXPECT_EQ(CompactJson(request["Parameter"]), c.parameter);
  // A request that waits carries the time-out in whole seconds, else 0.
  ASSERT_TRUE(request["Timeout"].isUInt());
  // 5 seconds is what a waiting request gets when --timeout is left out; the one row that gives
  // the option gives 5 too, so a single check serves all rows.
  EXPECT_EQ(request["Timeout"].asUInt(), c.needResponse ? 5u : 0u);
  const std::string seq = request["Sequence"].asString();
  // SEQ and six more characters. Only the shape can be checked, since the rest is made up when the
  // request is built.
  EXPECT_EQ(seq.size(), 9u);
  EXPECT_EQ(seq.compare(0, 3, "SEQ"), 0);
}

// Rows worth knowing when names or values are changed: MeetingApp becomes Business_MeetingApp,
// while All and a name that already has the prefix stay as given. MeetingType=a=b is split at the
// first equals sign, giving the value a=b. In a state report, start sets State to Activate and
// stop sets it to UnActivate, and --count adds BusinessCnt as a number. An event waits for no
// response unless --wait is given, and a query does wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandPackage,
    ::testing::Values(
        CommandCase{"query", {"query", "CurrentApp", "MeetingStatus"}, "Business_Platform",
                    "Query", true, R"({"CurrentApp":"","MeetingStatus":""})"},
        CommandCase{"query_to_app", {"query", "X", "--to", "MeetingApp"}, "Business_MeetingApp",
                    "Query", true, R"({"X":""})"},
        CommandCase{"event_default", {"event", "Reset"}, "Business_Platform", "Event", false,
                    R"({"Action":"Reset","Parameter":{}})"},
        CommandCase{"event_all_wait",
                    {"event", "PlatformXmlConfig", "--to", "All", "--param",
                     R"({"KeyXmlConfig":"k"})", "--wait"},
                    "All", "Event", true,
                    R"({"Action":"PlatformXmlConfig","Parameter":{"KeyXmlConfig":"k"}})"},
        CommandCase{"event_bus_name_kept", {"event", "A", "--to", "Business_ChromeApp"},
                    "Business_ChromeApp", "Event", false, R"({"Action":"A","Parameter":{}})"},
        CommandCase{"state_start",
                    {"state", "MeetingApp", "start", "MeetingStatus=InUse", "MeetingType=a=b"},
                    "Business_Platform", "Event", false,
                    R"({"Action":"StateChanged","Parameter":{"BusinessStatus":"Start",)"
                    R"("MeetingStatus":"InUse","MeetingType":"a=b","State":"Activate"}})"},
        CommandCase{"state_stop_count", {"state", "ChromeApp", "stop", "--count", "2"},
                    "Business_Platform", "Event", false,
                    R"({"Action":"StateChanged","Parameter":{"BusinessCnt":2,)"
                    R"("BusinessStatus":"Stop","State":"UnActivate"}})"},
        CommandCase{"options_before_command",
                    {"--router", "tcp://127.0.0.1:9", "--timeout", "5", "query", "A"},
                    "Business_Platform", "Query", true, R"({"A":""})"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// A plain TEST may share this suite name, because gtest registers the parameterized tests under
// the prefix Cases/. The client name tester is passed in, yet the application's name must win.
TEST(CommandPackage, StateIsSentAsTheApplication) {
  Invocation inv;
  ASSERT_EQ(Parse({"state", "ChromeApp", "start"}, &inv), -1);
  Json::Value request;
  std::string error;
  ASSERT_TRUE(BuildRequest(inv, "tester", &request, &error));
  EXPECT_EQ(request["Sender"].asString(), "Business_ChromeApp");
  // 18 is the length of Business_ChromeApp: nine characters of prefix and nine of name.
  EXPECT_EQ(request["SessionId"].asString().compare(0, 18, "Business_ChromeApp"), 0);
}

// Unlike a state report, a query goes out under whatever name the caller hands to BuildRequest,
// here the one read from --as.
TEST(CommandPackage, ClientNameIsTheSender) {
  Invocation inv;
  ASSERT_EQ(Parse({"--as", "Business_Tool", "query", "A"}, &inv), -1);
  EXPECT_EQ(inv.as, "Business_Tool");
  Json::Value request;
  std::string error;
  ASSERT_TRUE(BuildRequest(inv, inv.as, &request, &error));
  EXPECT_EQ(request["Sender"].asString(), "Business_Tool");
  // The session is the sender's name and six more characters: 13 + 6 = 19 for Business_Tool.
  EXPECT_EQ(request["SessionId"].asString().size(), std::string("Business_Tool").size() + 6);
}

// A path that starts with a slash is a value on every target (Windows-style
// "/option" words are not options).
TEST(CommandPackage, SlashPathsAreValues) {
  Invocation inv;
  // The literal is split after \xa9 because the c of cording is itself a hex digit and would be
  // read as part of the escape. The two bytes are one accented letter in UTF-8, which must come
  // through unchanged.
  ASSERT_EQ(Parse({"chart", "/tmp/r\xc3\xa9" "cording.jsonl", "-o", "/tmp/c.html"}, &inv), -1);
  EXPECT_EQ(inv.file, "/tmp/r\xc3\xa9" "cording.jsonl");
  EXPECT_EQ(inv.output, "/tmp/c.html");
}

// A command line that must fail, the stage at which it fails, and a part of the message the user
// then reads.
struct BadInput {
  const char* name;
  std::vector<std::string> words;
  int parseStatus;        // -1: parses, fails in BuildRequest
  const char* reasonPart; // part of the reason
};

class CommandErrors : public ::testing::TestWithParam<BadInput> {};

// A row fails either in the parse, with status 2, or later in BuildRequest, and both stages must
// leave their reason in the same string.
TEST_P(CommandErrors, ReportsWhy) {
  const BadInput& c = GetParam();
  Invocation inv;
  std::string error;
  const int status = Parse(c.words, &inv, nullptr, &error);
  EXPECT_EQ(status, c.parseStatus);
  // Only an accepted command line can be built. Its failure must come with false and a reason, as
  // a failing parse comes with 2 and a reason.
  if (status == -1) {
    Json::Value request;
    EXPECT_FALSE(BuildRequest(inv, "tester", &request, &error));
  }
  EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
  // Every reason has to fit on one short line, even where it lists the allowed words or adds a
  // suggestion.
  EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  EXPECT_LT(error.size(), 160u) << "short: " << error;
}

// Status 2 covers what the parser can judge alone: missing words, unknown options, numbers out of
// range, words outside a fixed set. Status -1 rows parse, and fail once the content is read, such
// as --param that is not JSON or State=x, which would replace a member the command sets itself. An
// unknown option is explained by where it stands: with no command, --prama leads to --param and
// the command it belongs to; in front of query, --compact is known but has to come after the
// command.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandErrors,
    ::testing::Values(BadInput{"no_command", {}, 2, "a command is needed: query, event"},
                      BadInput{"query_without_keys", {"query"}, 2, "KEY"},
                      BadInput{"bad_phase", {"state", "A", "pause"}, 2, "pause"},
                      BadInput{"misspelt_phase", {"state", "A", "strat"}, 2,
                               "PHASE: \"strat\" is not one of start, stop; did you mean \"start\"?"},
                      BadInput{"misspelt_type", {"monitor", "--type", "Evnt"}, 2,
                               "--type: \"Evnt\" is not one of Event, Query, Ability, RegTrace; did "
                               "you mean \"Event\"?"},
                      BadInput{"bad_timeout", {"--timeout", "-1", "query", "A"}, 2, "timeout"},
                      BadInput{"param_not_json", {"event", "A", "--param", "{bad"}, -1, "--param"},
                      BadInput{"status_without_eq", {"state", "A", "start", "InUse"}, -1,
                               "KEY=VALUE"},
                      BadInput{"status_overrides_state", {"state", "A", "stop", "State=x"}, -1,
                               "State"},
                      BadInput{"misspelt_option", {"event", "Reset", "--prama", "{}"}, 2,
                               "unknown option --prama; did you mean \"--param\"? (see "
                               "dorrit-bus event --help)"},
                      BadInput{"unknown_option_before_any_command", {"--prama"}, 2,
                               "unknown option --prama; did you mean \"--param\" (of dorrit-bus "
                               "event)? (see dorrit-bus --help)"},
                      BadInput{"unknown_option_and_its_value", {"--prama", "{}"}, 2,
                               "unknown option --prama; did you mean \"--param\" (of"},
                      BadInput{"unknown_option_before_a_command", {"--xyzzy", "query", "A"}, 2,
                               "unknown option --xyzzy (see dorrit-bus query --help)"},
                      BadInput{"option_of_the_command_before_it", {"--compact", "query", "A"}, 2,
                               "--compact is an option of dorrit-bus query: give it after the command"},
                      BadInput{"misspelt_option_before_any_command", {"--tiemout"}, 2,
                               "unknown option --tiemout; did you mean \"--timeout\"?"},
                      BadInput{"misspelt_command", {"--timeout", "2", "querry", "A"}, 2,
                               "unknown command \"querry\"; did you mean \"query\"?"},
                      BadInput{"unknown_command", {"--router", "tcp://127.0.0.1:9", "xyzzy"}, 2,
                               "unknown command \"xyzzy\" (see dorrit-bus --help)"},
                      BadInput{"zero_timeout", {"--timeout", "0", "query", "A"}, 2,
                               "--timeout: a number of seconds above 0, not \"0\""},
                      BadInput{"zero_duration", {"record", "r", "--duration", "0"}, 2,
                               "--duration: a number of seconds above 0"},
                      BadInput{"negative_count", {"state", "A", "stop", "--count", "-3"}, 2,
                               "--count: a whole number from 0 up, not \"-3\""},
                      BadInput{"negative_trips", {"bench", "--trips", "-3"}, 2,
                               "--trips: a whole number from 0 up"},
                      BadInput{"param_with_trailing_text",
                               {"event", "A", "--param", R"({"a":1} trailing)"}, -1,
                               "--param: not one JSON value"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Help and version are finished by the parser, so the status is the exit code 0 and there is
// nothing left to run.
TEST(CommandLine, HelpAndVersionExitZero) {
  Invocation inv;
  std::string out;
  EXPECT_EQ(Parse({"--version"}, &inv, &out), 0);
  // Position 0, so the program's name has to open the text.
  EXPECT_EQ(out.find("dorrit-bus "), 0u) << out;
  for (const char* command : {"query", "event", "state", "monitor", "play"}) {
    EXPECT_EQ(Parse({command, "--help"}, &inv, &out), 0) << command;
    EXPECT_NE(out.find(std::string("dorrit-bus ") + command), std::string::npos) << out;
  }
}

// ---------------------------------------------------------------------------
// Packages of the client.

TEST(Packages, DescribingAnyShapeNeverThrows) {
  // JsonCpp can throw when a member is asked of a number, a string or an array. Anything may pass
  // over the bus, so the description must look at each value's type before it goes deeper.
  for (const char* text : {"null", "[]", "3", R"({"MsgType":"Request","ReqType":"Event","Parameter":5})",
                           R"({"MsgType":"Request","ReqType":"Ability","Parameter":{"Actions":[1]}})",
                           R"({"MsgType":"Response","Parameter":"x"})"})
    EXPECT_NO_THROW(DescribePackage(J(text))) << text;
}

// A package as JSON text and the exact line monitor shows for it.
struct LineCase {
  const char* package;
  const char* line;
};

TEST(Packages, MonitorLines) {
  // What follows the type depends on the package: an event shows its action and inner parameter, a
  // query its keys joined by commas, an ability the entry and action joined by a dot and then the
  // entry's other members. A response shows its result, followed by the parameter on success or
  // the code and message on failure. The remark about a wanted response appears only where
  // NeedResponse is true.
  const std::vector<LineCase> cases = {
      {R"({"Sender":"Business_ChromeApp","Receiver":"Business_Platform","MsgType":"Request",)"
       R"("ReqType":"Event","NeedResponse":false,"Parameter":{"Action":"StateChanged",)"
       R"("Parameter":{"State":"Activate"}}})",
       R"(Business_ChromeApp -> Business_Platform  Request Event  StateChanged {"State":"Activate"})"},
      {R"({"Sender":"t","Receiver":"Business_Platform","MsgType":"Request","ReqType":"Query",)"
       R"("NeedResponse":true,"Parameter":{"CurrentApp":"","Language":""}})",
       "t -> Business_Platform  Request Query  CurrentApp,Language  (wants a response)"},
      {R"({"Sender":"Business_Platform","Receiver":"Platform","MsgType":"Request",)"
       R"("ReqType":"Ability","Parameter":{"Actions":{"Platform":{"Action":"WebSocketConnCng",)"
       R"("State":"On"}}}})",
       R"(Business_Platform -> Platform  Request Ability  Platform.WebSocketConnCng {"State":"On"})"},
      {R"({"Sender":"Business_Platform","Receiver":"t","MsgType":"Response","ReqType":"Query",)"
       R"("Result":"Success","Parameter":{"CurrentApp":"ChromeApp"}})",
       R"(Business_Platform -> t  Response Query  Success {"CurrentApp":"ChromeApp"})"},
      {R"({"Sender":"Business_Platform","Receiver":"t","MsgType":"Response","ReqType":"RegTrace",)"
       R"("Result":"Failure","ErrCode":"999","ErrMsg":"Request type error."})",
       "Business_Platform -> t  Response RegTrace  Failure 999 Request type error."},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribePackage(J(c.package)), c.line);
}

// The router's notice that a name left, as the router makes it: one line
// each in monitor, read back whole, and taken by the filters by its name.
TEST(Packages, NameNoticesFromTheRouter) {
  using dorrit_tools::NameChange;
  struct Case {
    NameChange change;
    const char* line;
  };
  // The last two values of a change tell who holds the name afterwards. Connection 0 means nobody,
  // which gives a line with a minus; any other number gives a tilde and names the new holder. So
  // the same departure of connection 7 reads as left with 0 and as back to connection 4 with 4. A
  // rename frees the old name, so it counts as leaving, with the new name as the reason.
  const std::vector<Case> cases = {
      {{"Business_X", "left", 7, "127.0.0.1:40312", "peer closed", "", 0, ""},
       "- Business_X left (connection 7 from 127.0.0.1:40312: peer closed)"},
      {{"Business_X", "left", 7, "127.0.0.1:40312", "peer closed", "", 4, "127.0.0.1:40100"},
       "~ Business_X back to connection 4 from 127.0.0.1:40100 (connection 7 from "
       "127.0.0.1:40312 left: peer closed)"},
      {{"Business_X", "renamed", 7, "127.0.0.1:40312", "", "Business_Y", 0, ""},
       "- Business_X left (connection 7 from 127.0.0.1:40312: renamed itself Business_Y)"},
      {{"Business_X", "taken over", 7, "127.0.0.1:40312", "", "", 9, "127.0.0.1:40999"},
       "~ Business_X taken over by connection 9 from 127.0.0.1:40999 (held before by "
       "connection 7 from 127.0.0.1:40312)"},
  };
  for (const auto& c : cases) {
    // The notice is made by the router's own code and read by the client's, so a change to the
    // format on one side alone fails here.
    const Json::Value package = dorrit_tools::NameChangeNotice("Monitor-123456", c.change);
    NameNotice read;
    ASSERT_TRUE(ReadNameNotice(package, &read)) << CompactJson(package);
    EXPECT_EQ(NameNoticeLine(read), c.line);
    // Checked as a number too, because the line does not show it when it is 0.
    EXPECT_EQ(read.newConnection, c.change.newConnection);
  }
  // An event of an application of that name is none (only the router's is).
  EXPECT_FALSE(ReadNameNotice(J(R"({"Sender":"Business_A","Receiver":"Monitor-1","MsgType":"Request",)"
                                R"("ReqType":"Event","Parameter":{"Action":"NameOwnerChanged",)"
                                R"("Parameter":{"Name":"Business_X"}}})")));
  // An event from Platform with another action must not be taken for a notice either, even though
  // its inner Parameter is missing.
  EXPECT_FALSE(ReadNameNotice(J(R"({"Sender":"Platform","MsgType":"Request","ReqType":"Event",)"
                                R"("Parameter":{"Action":"CopiesLost","Count":3}})")));

  // The filters: by the name it tells of, as sender or receiver; as an
  // event or the other half of registrations; by its action; never by a key.
  const Json::Value gone = dorrit_tools::NameChangeNotice("Monitor-1", cases[0].change);
  struct FilterCase {
    FilterRules rules;
    bool kept;
  };
  // The lists of a rule stand in the order senders, receivers, types, actions, keys. Business_Y as
  // sender together with Business_X as receiver keeps the notice, as one match on either side is
  // enough. Platform and Monitor-1 do not match, because the filters compare the name the notice
  // tells of and not the addresses on the package itself.
  const std::vector<FilterCase> filters = {
      {{{"Business_X"}, {}, {}, {}, {}}, true},
      {{{"X"}, {}, {}, {}, {}}, true},
      {{{"Business_*"}, {}, {}, {}, {}}, true},
      {{{"Business_Y"}, {}, {}, {}, {}}, false},
      {{{}, {"Business_X"}, {}, {}, {}}, true},
      {{{"Business_Y"}, {"Business_X"}, {}, {}, {}}, true},
      {{{"Platform"}, {}, {}, {}, {}}, false},
      {{{}, {"Monitor-1"}, {}, {}, {}}, false},
      {{{}, {}, {"RegTrace"}, {}, {}}, true},
      {{{}, {}, {"Event"}, {}, {}}, true},
      {{{}, {}, {"Query"}, {}, {}}, false},
      {{{}, {}, {}, {"NameOwnerChanged"}, {}}, true},
      {{{}, {}, {}, {"Name*"}, {}}, true},
      {{{}, {}, {}, {"StateChanged"}, {}}, false},
      {{{}, {}, {}, {}, {"Language"}}, false},
  };
  for (const auto& f : filters) {
    // A new filter for each row, since a filter remembers the requests it kept and would carry
    // that into the next row.
    PackageFilter filter(f.rules);
    EXPECT_EQ(filter.Keep(gone), f.kept)
        << "senders " << (f.rules.senders.empty() ? "" : f.rules.senders[0]) << " receivers "
        << (f.rules.receivers.empty() ? "" : f.rules.receivers[0]) << " types "
        << (f.rules.types.empty() ? "" : f.rules.types[0]) << " actions "
        << (f.rules.actions.empty() ? "" : f.rules.actions[0]);
  }
}

// An empty NO_COLOR counts as unset, so only a value with text turns colour off. Where colour
// would not show, the variable makes no difference.
TEST(CommandLine, ColourOnlyWhereItShowsAndNotWithNoColor) {
  struct Case {
    const char* noColor;
    bool shows;
    bool wanted;
  } cases[] = {{nullptr, true, true}, {"", true, true}, {"1", true, false},
               {nullptr, false, false}, {"", false, false}};
  for (const Case& c : cases)
    EXPECT_EQ(Palette::Wanted(c.noColor, c.shows), c.wanted)
        << (c.noColor ? c.noColor : "(unset)") << " " << c.shows;
  // Code 31 is red, 32 is green and 0 resets, so the text after the word keeps its normal look.
  // With colour off the word is returned unchanged, without a reset.
  EXPECT_EQ(Palette(true).Fail("FAIL"), "\x1b[31mFAIL\x1b[0m");
  EXPECT_EQ(Palette(true).Ok("ok"), "\x1b[32mok\x1b[0m");
  EXPECT_EQ(Palette(false).Fail("FAIL"), "FAIL");
}

// ---------------------------------------------------------------------------
// The filters of monitor and record.

TEST(Filters, KeepWhatEveryCriterionAllowsAndTheAnswersOfWhatWasKept) {
  Json::Value start = MakeRequest("Business_ChromeApp", "Business_Platform", "Event",
                                  EventParameter("StateChanged", J(R"({"State":"Activate"})")), true, 5);
  const Json::Value startAnswer = MakeSuccessResponse(start);
  const Json::Value activate = MakeRequest("Business_Platform", "Business_MeetingApp", "Event",
                                           EventParameter("Activate", Json::Value()), false, 0);
  const Json::Value query = MakeRequest("dorrit-bus-1", "Business_Platform", "Query",
                                        QueryParameter({"CurrentApp", "Language"}), true, 5);
  // The answer is made from the query, so it carries the same Sequence and goes back to
  // dorrit-bus-1.
  Json::Value queryAnswer = MakeSuccessResponse(query);
  Json::Value stray = queryAnswer;  // the same Sequence back to another client
  stray["Receiver"] = "dorrit-bus-2";
  const Json::Value call = MakeRequest("Business_Platform", "Platform", "Ability",
                                       J(R"({"Actions":{"Platform":{"Action":"WebSocketConnCng"}}})"), false, 0);
  // The expected strings below are positions on this tape: 0 the state report, 1 its answer, 2 the
  // Activate event, 3 the query, 4 the stray answer, 5 the query's own answer, 6 the ability call.
  // An answer has to stand after its request, because the filter can recognise it only once it has
  // kept the request.
  const std::vector<Json::Value> tape = {start, startAnswer, activate, query, stray, queryAnswer, call};
  // Runs the tape through a new filter and returns the positions kept as a row of digits. That is
  // readable only while the tape has at most ten packages.
  auto kept = [&](FilterRules rules) {
    PackageFilter filter(std::move(rules));
    std::string out;
    for (size_t i = 0; i < tape.size(); ++i)
      if (filter.Keep(tape[i])) out += std::to_string(i);
    return out;
  };
  FilterRules r;
  EXPECT_EQ(kept(r), "0123456") << "no criterion";
  r = FilterRules{};
  r.senders = {"ChromeApp"};
  // Package 1 was sent by Business_Platform and passes only as the answer to package 0.
  EXPECT_EQ(kept(r), "01") << "the answer of a kept request";
  r.senders = {"ChromeApp", "Business_Platform"};
  // Only the query at 3 drops out, as dorrit-bus-1 sent it. Both answers to it stay, since
  // Business_Platform is their sender.
  EXPECT_EQ(kept(r), "012456") << "either sender";
  // The senders from above still apply, because r is not reset here; several steps below build on
  // the previous rules in the same way.
  r.types = {"Event"};
  EXPECT_EQ(kept(r), "012") << "and of type Event";
  r = FilterRules{};
  r.receivers = {"MeetingApp"};
  EXPECT_EQ(kept(r), "2");
  r = FilterRules{};
  r.actions = {"Activate", "WebSocketConnCng"};
  EXPECT_EQ(kept(r), "26") << "an event's action or a capability entry's";
  r = FilterRules{};
  r.keys = {"Language"};
  // The stray answer has the right Sequence but another receiver, so the Sequence alone does not
  // make it the answer to a kept request.
  EXPECT_EQ(kept(r), "35") << "the query and its own answer, not the stray one";
  r.keys = {"MeetingStatus"};
  EXPECT_EQ(kept(r), "");
  r.actions = {"Activate"};
  // The key still matches nothing, so position 2 comes through its action alone.
  EXPECT_EQ(kept(r), "2") << "an action or a key";
  r.keys = {"CurrentApp"};
  // Position 2 is kept for its action, 3 for its key and 5 as the answer to 3.
  EXPECT_EQ(kept(r), "235");
  r.senders = {"dorrit-bus-1"};
  // The Activate event matches an action but comes from another sender, so it is dropped. The
  // answer at 5 stays although Business_Platform sent it, because its request was kept.
  EXPECT_EQ(kept(r), "35") << "and the sender";
  r = FilterRules{};
  r.types = {"Query"};
  // An answer carries its own ReqType, so the stray one passes too, with no need for a kept
  // request.
  EXPECT_EQ(kept(r), "345") << "answers of the type by themselves";
  r = FilterRules{};
  r.senders = {"Business_*"};
  EXPECT_EQ(kept(r), "012456") << "a wildcard in a bus name";
  r.senders = {"Chrome*"};
  // The pattern fits ChromeApp, the name without its prefix; Business_ChromeApp as a whole would
  // not match it.
  EXPECT_EQ(kept(r), "01") << "a wildcard in an application name";
  r = FilterRules{};
  r.keys = {"Lang*"};
  EXPECT_EQ(kept(r), "35") << "a wildcard in a key";
  r = FilterRules{};
  r.actions = {"?ctivate"};
  EXPECT_EQ(kept(r), "2");
}

// A pattern has to cover the whole text, so Chrome does not match ChromeApp. A star takes any run
// of characters, even an empty one, and a question mark takes exactly one. In a*b*c against
// axxbyyc the stars take xx and yy; against axxbyy there is no c left to end on.
TEST(Filters, WildcardsMatchAsGlobs) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {{"Business_*", "Business_ChromeApp", true}, {"*App", "Business_ChromeApp", true},
               {"*", "", true},                         {"", "", true},
               {"", "a", false},                        {"a?c", "abc", true},
               {"a?c", "ac", false},                    {"*Chrome*", "Business_ChromeApp", true},
               {"Chrome", "ChromeApp", false},          {"a*b*c", "axxbyyc", true},
               {"a*b*c", "axxbyy", false},              {"**", "x", true}};
  for (const Case& c : cases) EXPECT_EQ(Matches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Filter options may be repeated and may stand on both sides of the file name. A repeated option
// adds to its list and keeps the order given.
TEST(Filters, RepeatOnTheCommandLine) {
  Invocation inv;
  ASSERT_EQ(Parse({"record", "--sender", "A", "--sender", "B", "out.jsonl", "--type", "Query",
                   "--key", "Language", "--action", "Reset", "--receiver", "C"},
                  &inv),
            -1);
  EXPECT_EQ(inv.file, "out.jsonl");
  EXPECT_EQ(inv.filter.senders, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(inv.filter.types, std::vector<std::string>{"Query"});
  EXPECT_EQ(inv.filter.keys, std::vector<std::string>{"Language"});
  EXPECT_EQ(inv.filter.actions, std::vector<std::string>{"Reset"});
  EXPECT_EQ(inv.filter.receivers, std::vector<std::string>{"C"});
  std::string error;
  EXPECT_EQ(Parse({"monitor", "--type", "Evnt"}, &inv, nullptr, &error), 2);
  EXPECT_NE(error.find("Evnt"), std::string::npos) << error;
  // A fresh Invocation, because the first one still holds the filters of the earlier parse.
  Invocation lower;
  ASSERT_EQ(Parse({"monitor", "--type", "event", "--count", "3"}, &lower), -1);
  EXPECT_EQ(lower.filter.types, std::vector<std::string>{"Event"}) << "any letter case";
  EXPECT_EQ(lower.count_limit, 3);
  // A limit of 0 packages is refused here, whereas the count of a state report may start from 0.
  EXPECT_EQ(Parse({"monitor", "--count", "0"}, &inv, nullptr, &error), 2);
}

// ---------------------------------------------------------------------------
// Router addresses.

struct AddressCase {
  const char* text;
  AddressKind kind;
  const char* host;
  unsigned port;
};

TEST(Addresses, ParseLikeThePlugin) {
  const std::vector<AddressCase> cases = {
      {"tcp://127.0.0.1:8080", AddressKind::Tcp, "127.0.0.1", 8080},
      {"tcp://0.0.0.0:1", AddressKind::Tcp, "0.0.0.0", 1},
      {"tcp://255.255.255.254:65535", AddressKind::Tcp, "255.255.255.254", 65535},
      {"tcp://0.1.1.1:80", AddressKind::Invalid, "", 0},
      {"tcp://1.1.1.255:80", AddressKind::Invalid, "", 0},
      {"tcp://1.256.1.1:80", AddressKind::Invalid, "", 0},
      {"tcp://127.0.0.1:0", AddressKind::Invalid, "", 0},
      {"tcp://127.0.0.1:65536", AddressKind::Invalid, "", 0},
      {"tcp://127.0.0.01:80", AddressKind::Invalid, "", 0},
      {"tcp://127.0.0.1:080", AddressKind::Invalid, "", 0},
      {"TCP://127.0.0.1:80", AddressKind::Invalid, "", 0},
      {"tcp://127.0.0.1:80 ", AddressKind::Invalid, "", 0},
      {"tcp://localhost:80", AddressKind::Invalid, "", 0},
      {"127.0.0.1:80", AddressKind::Invalid, "", 0},
  };
  for (const auto& c : cases) {
    const Address a = ParseAddress(c.text);
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
  const Address file = ParseAddress("sock:///run/dorrit/router.addr");
  EXPECT_EQ(file.kind, AddressKind::File);
  EXPECT_EQ(file.path, "/run/dorrit/router.addr");
  // A path with a line break is refused.
  EXPECT_EQ(ParseAddress("sock://a\nb").kind, AddressKind::Invalid);
}

// An address the plugin refuses gets a hint shaped like what was given.
TEST(Addresses, RefusedOnesGetAHintLikeWhatWasGiven) {
  // Where the intended address can be worked out, the hint spells it out: port 0080 leads to port
  // 80, and localhost to 127.0.0.1. Where it cannot, as with port 70000 or an unknown host name,
  // the hint states the rule instead.
  struct Case {
    const char* given;
    const char* hint;
  } cases[] = {
      {"tcp://localhost:8080", "the host is four dotted numbers; did you mean tcp://127.0.0.1:8080?"},
      {"tcp://LocalHost:7", "did you mean tcp://127.0.0.1:7?"},
      {"127.0.0.1:5000", "no scheme; did you mean tcp://127.0.0.1:5000?"},
      {"TCP://127.0.0.1:80", "lower case; did you mean tcp://127.0.0.1:80?"},
      {" tcp://127.0.0.1:80\n", "white space around the address; did you mean tcp://127.0.0.1:80?"},
      {"tcp://127.000.0.1:80", "did you mean tcp://127.0.0.1:80?"},
      {"tcp://127.0.0.1:0080", "no leading zeros in the port; did you mean tcp://127.0.0.1:80?"},
      {"tcp://127.0.0.1:0", "port 0 is no router's port"},
      {"tcp://127.0.0.1:70000", "the port is a number from 1 to 65535"},
      {"tcp://router.local:80", "the host is four dotted numbers, such as 127.0.0.1"},
      {"udp://127.0.0.1:80", "the scheme is tcp:// or sock://"},
      {"", "the address is empty"},
  };
  for (const Case& c : cases) {
    // Each row must first be an address that ParseAddress refuses, or a hint for it would mean
    // nothing.
    ASSERT_EQ(ParseAddress(c.given).kind, AddressKind::Invalid) << c.given;
    const std::string hint = AddressHint(c.given);
    // Only a part is compared, so the wording around it may change. The hint must stay on one line
    // even when the address given contains a line break.
    EXPECT_NE(hint.find(c.hint), std::string::npos) << c.given << ": " << hint;
    EXPECT_EQ(hint.find('\n'), std::string::npos) << hint;
  }
}

// The order of the result counts, nearest first: staus is one letter away from status and two away
// from state, so status leads. A difference in letter case alone still finds the name, two swapped
// letters are close enough for ab to find ba, and Meeting finds three names that begin with it. A
// word far from every name gives an empty list, not a poor guess.
TEST(Vocabulary, NearestNames) {
  struct Case {
    const char* word;
    std::vector<std::string> names;
    std::vector<std::string> nearest;
  } cases[] = {
      {"querry", {"query", "event", "state", "status"}, {"query"}},
      {"staus", {"query", "state", "status"}, {"status", "state"}},
      {"Languge", PlatformQueryKeys(), {"Language"}},
      {"language", PlatformQueryKeys(), {"Language"}},
      {"CurentApp", PlatformQueryKeys(), {"CurrentApp"}},
      {"Meeting", PlatformQueryKeys(), {"MeetingUrl", "MeetingStatus", "MeetingType"}},
      {"reset", PlatformActions(), {"Reset"}},
      {"ChromeAp", CatalogueNames(), {"ChromeApp"}},
      {"Nonsense", PlatformActions(), {}},
      {"ab", {"ba", "xy"}, {"ba"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Nearest(c.word, c.names), c.nearest) << c.word;
  // Begins with a space and is empty when nothing is near, so it can be added to the end of a
  // message as it is.
  EXPECT_EQ(NearestText("Resett", PlatformActions()), " (nearest: Reset)");
  EXPECT_EQ(NearestText("Nonsense", PlatformActions()), "");
  EXPECT_TRUE(InCatalogue("ChromeApp"));
  // An application is found with or without the Business_ prefix.
  EXPECT_TRUE(InCatalogue("Business_ChromeApp"));
  EXPECT_FALSE(InCatalogue("NoSuchApp"));
}

// White space around the value is allowed, but a second value or other text after it is refused,
// as is an empty text. A parser that stopped after the first value would accept the first two bad
// texts and drop the rest unnoticed.
TEST(Vocabulary, WholeJsonOnly) {
  Json::Value v;
  std::string error;
  EXPECT_TRUE(ParseWholeJson(" {\"a\":1}\n", &v, &error)) << error;
  EXPECT_EQ(v["a"].asInt(), 1);
  for (const char* text : {R"({"a":1} trailing)", R"({"a":1}{})", "{bad", ""}) {
    EXPECT_FALSE(ParseWholeJson(text, &v, &error)) << text;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// What play is given: each mistake is named, never a bare syntax error.
TEST(ScenarioFile, LoadingSaysWhatTheFileIs) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("good.json", R"({"steps":[{"say":"x"}]})"));
  ASSERT_TRUE(dir.Write("empty.json", " \n"));
  // One JSON object on each line, the form of a recording. As a single document it would be only a
  // syntax error, so loading has to recognise it and say what it is.
  ASSERT_TRUE(dir.Write("recording.jsonl",
                        R"({"time_us":1,"package":{"Sender":"A"}})" "\n" R"({"time_us":2,"package":{}})" "\n"));
  // The object itself is complete; only the x behind it makes the file bad.
  ASSERT_TRUE(dir.Write("garbage.json", "{\"steps\":[] } x"));
  ASSERT_TRUE(dir.Write("badstep.json", R"({"steps":[{"sing":1}]})"));
  Scenario sc;
  std::string error;
  // A good file first, so the failures below cannot come from loading as such.
  EXPECT_TRUE(LoadScenario(dir.File("good.json"), &sc, &error)) << error;
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {{dir.File(""), "is a folder, not a scenario file"},
               {dir.File("empty.json"), "is empty, not a scenario"},
               {dir.File("recording.jsonl"), "is a recording, not a scenario (dorrit-bus scenario "},
               {dir.File("garbage.json"), "not a JSON scenario: "},
               {dir.File("badstep.json"), "step 1: unknown step"},
               {dir.File("missing.json"), "cannot read "}};
  for (const Case& c : cases) {
    EXPECT_FALSE(LoadScenario(c.path, &sc, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    // Syntax error is JsonCpp's own wording, which says little to someone who gave the wrong file.
    EXPECT_EQ(error.find("Syntax error"), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------
// Scenarios.

TEST(ScenarioFile, ReadsEveryKindOfStep) {
  // The first member of each step here tells its kind. The word expect has two uses: next to query
  // it holds the values the answer must contain, and on its own it makes a step that waits for an
  // event or an ability. The last two steps differ only in append and text, and both become Write.
  const Json::Value doc = J(R"({"platform":"Business_P","timeout":2,"steps":[
    {"say":"Heading"},
    {"state":"MeetingApp","phase":"start","status":{"MeetingStatus":"InUse"}},
    {"state":"ChromeApp","phase":"stop","count":1},
    {"event":"Reset","as":"ChromeApp","to":"All","parameter":{"a":1},"wait":true},
    {"query":["CurrentApp"],"as":"X","expect":{"CurrentApp":"MeetingApp"},"within":3},
    {"expect":"event","to":"ProjectorApp","action":"AppChanged","parameter":{"CurrentApp":"M"},"from":"P"},
    {"expect":"ability","action":"WebSocketConnCng","absent":true,"within":0.5},
    {"pause":0.25},
    {"write":"${HOME}/x.lua","append":"-- more"},
    {"write":"y.txt","text":"all"}]})");
  Scenario sc;
  std::string error;
  ASSERT_TRUE(ParseScenario(doc, &sc, &error)) << error;
  EXPECT_EQ(sc.platform, "Business_P");
  EXPECT_EQ(sc.timeout, 2);
  // Must hold before the steps are read by index below.
  ASSERT_EQ(sc.steps.size(), 10u);
  using K = Step::Kind;
  const std::vector<K> kinds = {K::Say, K::State, K::State, K::Event, K::Query,
                                K::ExpectEvent, K::ExpectAbility, K::Pause, K::Write, K::Write};
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(sc.steps[i].kind, kinds[i]) << i;
  // The status of a state step is stored in parameter, the same member an event's parameter uses.
  EXPECT_EQ(sc.steps[1].parameter["MeetingStatus"].asString(), "InUse");
  EXPECT_EQ(sc.steps[2].count, 1);
  EXPECT_TRUE(sc.steps[3].wait);
  EXPECT_EQ(sc.steps[4].keys, std::vector<std::string>{"CurrentApp"});
  EXPECT_EQ(sc.steps[4].within, 3);
  // Kept as written; the prefix is not added while reading the file.
  EXPECT_EQ(sc.steps[5].from, "P");
  EXPECT_EQ(sc.steps[6].app, "Platform");  // the default entry
  EXPECT_TRUE(sc.steps[6].absent);
  // A pause has no member of its own: its length in seconds is stored in within.
  EXPECT_EQ(sc.steps[7].within, 0.25);
  EXPECT_TRUE(sc.steps[8].append);
  EXPECT_FALSE(sc.steps[9].append);
}

// A document that is valid JSON but breaks a rule of scenarios, with a part of the message it must
// give.
struct BadScenario {
  const char* name;
  const char* doc;
  const char* reason;
};

class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioErrors, NamesTheStep) {
  Scenario sc;
  std::string error;
  // J() would report broken JSON by itself, so a false here comes from the scenario's rules and
  // not from its syntax.
  EXPECT_FALSE(ParseScenario(J(GetParam().doc), &sc, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Steps are counted from 1, so the bad one after a good say is step 2. Numbers and flags must have
// the right JSON type: a count of "1", a pause of "1" and an absent of "yes" are refused as text.
// Unknown members are errors and are not skipped, because a misspelt expcet would otherwise leave
// the query without its check. What is allowed depends on the step, so within is refused in an
// event step although other steps take it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioErrors,
    ::testing::Values(
        BadScenario{"not_object", "[]", "JSON object"},
        BadScenario{"no_steps", "{}", "\"steps\""},
        BadScenario{"bad_timeout", R"({"timeout":0,"steps":[]})", "timeout"},
        BadScenario{"unknown", R"({"steps":[{"say":"a"},{"sing":"b"}]})", "step 2: unknown"},
        BadScenario{"phase", R"({"steps":[{"state":"A","phase":"go"}]})", "step 1: \"phase\""},
        BadScenario{"count", R"({"steps":[{"state":"A","phase":"stop","count":"1"}]})", "count"},
        BadScenario{"query_keys", R"({"steps":[{"query":"CurrentApp"}]})", "list of keys"},
        BadScenario{"expect_kind", R"({"steps":[{"expect":"answer"}]})", "\"event\" or \"ability\""},
        BadScenario{"expect_event_to", R"({"steps":[{"expect":"event","action":"A"}]})", "\"to\""},
        BadScenario{"within", R"({"steps":[{"expect":"ability","within":-1}]})", "within"},
        BadScenario{"absent", R"({"steps":[{"expect":"ability","absent":"yes"}]})", "absent"},
        BadScenario{"pause", R"({"steps":[{"pause":"1"}]})", "pause"},
        BadScenario{"write", R"({"steps":[{"write":"f"}]})", "\"text\""},
        BadScenario{"misspelt_step", R"({"steps":[{"sya":"hello"}]})",
                    "step 1: unknown step \"sya\"; did you mean \"say\"?"},
        BadScenario{"misspelt_member", R"({"steps":[{"query":["Language"],"expcet":{"Language":"x"}}]})",
                    "step 1: unknown member \"expcet\"; did you mean \"expect\"? (this step takes query, as, "
                    "to, expect, within)"},
        BadScenario{"member_of_another_step", R"({"steps":[{"event":"Reset","within":1}]})",
                    "step 1: unknown member \"within\""},
        BadScenario{"misspelt_document_member", R"({"stesp":[]})",
                    "unknown member \"stesp\"; did you mean \"steps\"?"}),
    [](const ::testing::TestParamInfo<BadScenario>& info) { return std::string(info.param.name); });

// What a scenario asks for, what was seen, and whether the second contains the first.
struct SubsetCase {
  const char* expected;
  const char* actual;
  bool match;
};

TEST(ScenarioMatch, Subsets) {
  // Objects may hold more than was asked for, at every depth, but lists must have the same length
  // and match item by item. Numbers compare by value, so 1 equals 1.0, while the text "5" is not
  // the number 5 and true is not 1. An expected null asks for a member that is there and null: a
  // missing member does not match, nor does 0. Text is compared with its letter case.
  const std::vector<SubsetCase> cases = {
      {R"({})", R"({"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", true},
      {R"({"a":1})", R"({"a":1.0})", true},
      {R"({"a":5})", R"({"a":"5"})", false},
      {R"({"a":true})", R"({"a":1})", false},
      {R"({"a":{"b":"x"}})", R"({"a":{"b":"x","c":"y"}})", true},
      {R"({"a":{"b":"x"}})", R"({"a":{"c":"y"}})", false},
      {R"({"a":null})", R"({"a":null})", true},
      {R"({"a":null})", R"({})", false},
      {R"({"a":null})", R"({"a":0})", false},
      {R"({"a":[1,{"b":2}]})", R"({"a":[1,{"b":2,"c":3}]})", true},
      {R"({"a":[1]})", R"({"a":[1,2]})", false},
      {R"({"a":-20})", R"({"a":-20})", true},
      {R"({"a":"InUse"})", R"({"a":"inuse"})", false},
      {R"({"a":1})", R"(null)", false},
      {R"("x")", R"("x")", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SubsetMatch(J(c.expected), J(c.actual)), c.match) << c.expected << " in " << c.actual;
}

// One expect step and one package. Both are JSON text, so a row reads as it would in a scenario
// and on the bus.
struct ExpectCase {
  const char* name;
  const char* step;
  const char* package;
  bool match;
};

class Expectations : public ::testing::TestWithParam<ExpectCase> {};

// The step goes through ParseScenario and not straight into a Step, so defaults filled in while
// reading, such as the Platform entry, take part in the match.
TEST_P(Expectations, MatchPackagesSeenAtTheRouter) {
  const ExpectCase& c = GetParam();
  Scenario sc;
  std::string error;
  // Wrapped as the only step of a document, which makes it steps[0] below.
  ASSERT_TRUE(ParseScenario(J(std::string(R"({"steps":[)") + c.step + "]}"), &sc, &error)) << error;
  EXPECT_EQ(MatchesExpectation(sc.steps[0], J(c.package)), c.match);
}

// Joins neighbouring string literals into one package, so the receiver and action must be literals
// too, not variables. The inner part is put in without quotes and has to be JSON itself, such as
// {}.
#define EVENT_TO(receiver, action, inner)                                                       \
  R"({"Sender":"Business_Platform","Receiver":")" receiver R"(","MsgType":"Request",)"         \
  R"("ReqType":"Event","Parameter":{"Action":")" action R"(","Parameter":)" inner R"(}})"

// Short names in a step match the full ones on the bus: ProjectorApp finds Business_ProjectorApp.
// A member left out of the step sets no condition, so a step without an action takes every action.
// An ability needs its entry under Actions as well as the right receiver when one is given:
// ability_to finds the Platform entry, but the package went to All and not to Platform. Only
// requests count, and a Parameter of an unexpected type is a mismatch, not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Expectations,
    ::testing::Values(
        ExpectCase{"event", R"({"expect":"event","to":"ProjectorApp","action":"AppChanged"})",
                   EVENT_TO("Business_ProjectorApp", "AppChanged", "{}"), true},
        ExpectCase{"event_other_receiver",
                   R"({"expect":"event","to":"ProjectorApp","action":"AppChanged"})",
                   EVENT_TO("Business_MeetingApp", "AppChanged", "{}"), false},
        ExpectCase{"event_other_action", R"({"expect":"event","to":"MeetingApp","action":"Activate"})",
                   EVENT_TO("Business_MeetingApp", "AppChanged", "{}"), false},
        ExpectCase{"event_any_action", R"({"expect":"event","to":"MeetingApp"})",
                   EVENT_TO("Business_MeetingApp", "AppChanged", "{}"), true},
        ExpectCase{"event_subset",
                   R"({"expect":"event","to":"ProjectorApp","parameter":{"CurrentApp":"ChromeApp"}})",
                   EVENT_TO("Business_ProjectorApp", "AppChanged",
                            R"({"CurrentApp":"ChromeApp","MeetingStatus":"UnUsed"})"),
                   true},
        ExpectCase{"event_subset_differs",
                   R"({"expect":"event","to":"ProjectorApp","parameter":{"MeetingStatus":"InUse"}})",
                   EVENT_TO("Business_ProjectorApp", "AppChanged",
                            R"({"CurrentApp":"ChromeApp","MeetingStatus":"UnUsed"})"),
                   false},
        ExpectCase{"event_to_all", R"({"expect":"event","to":"All","action":"XmlConfig"})",
                   EVENT_TO("All", "XmlConfig", R"({"KeyXmlConfig":null})"), true},
        ExpectCase{"event_from", R"({"expect":"event","to":"All","from":"ChromeApp"})",
                   EVENT_TO("All", "XmlConfig", "{}"), false},
        ExpectCase{"a_response_is_no_event", R"({"expect":"event","to":"ProjectorApp"})",
                   R"({"Sender":"P","Receiver":"Business_ProjectorApp","MsgType":"Response",)"
                   R"("ReqType":"Event","Parameter":{"Action":"AppChanged"}})",
                   false},
        ExpectCase{"ability",
                   R"({"expect":"ability","action":"WebSocketConnCng","parameter":{"State":"On"}})",
                   R"({"Sender":"Business_Platform","Receiver":"Platform","MsgType":"Request",)"
                   R"("ReqType":"Ability","Parameter":{"Actions":{"Platform":)"
                   R"({"Action":"WebSocketConnCng","State":"On"}}}})",
                   true},
        ExpectCase{"ability_entry",
                   R"({"expect":"ability","app":"Business_ProjectorApp","to":"Business_ProjectorApp",)"
                   R"("action":"NetworkStateChange"})",
                   R"({"Sender":"Business_Platform","Receiver":"Business_ProjectorApp",)"
                   R"("MsgType":"Request","ReqType":"Ability","Parameter":{"Actions":)"
                   R"({"Business_ProjectorApp":{"Action":"NetworkStateChange"}}}})",
                   true},
        ExpectCase{"ability_wrong_entry", R"({"expect":"ability","action":"X"})",
                   R"({"Sender":"B","Receiver":"Platform","MsgType":"Request","ReqType":"Ability",)"
                   R"("Parameter":{"Actions":{"Other":{"Action":"X"}}}})",
                   false},
        ExpectCase{"ability_to", R"({"expect":"ability","action":"X","to":"Platform"})",
                   R"({"Sender":"B","Receiver":"All","MsgType":"Request","ReqType":"Ability",)"
                   R"("Parameter":{"Actions":{"Platform":{"Action":"X"}}}})",
                   false},
        ExpectCase{"ability_odd_shape", R"({"expect":"ability"})",
                   R"({"MsgType":"Request","ReqType":"Ability","Parameter":"text"})", false}),
    [](const ::testing::TestParamInfo<ExpectCase>& info) { return std::string(info.param.name); });

TEST(ScenarioFile, ExpandsVariables) {
  // Stands in for the environment, so the result does not depend on the machine. An unknown name
  // gives an empty text.
  auto lookup = [](const std::string& name) { return name == "CONF" ? std::string("/c") : ""; };
  EXPECT_EQ(ExpandVariables("${CONF}/Script_Platform.lua", lookup), "/c/Script_Platform.lua");
  // NONE is replaced by nothing and CONF by /c, which leaves ab/c.
  EXPECT_EQ(ExpandVariables("a${NONE}b${CONF}", lookup), "ab/c");
  // Without the closing brace there is no name to look up, so the text stays as it is.
  EXPECT_EQ(ExpandVariables("${unclosed", lookup), "${unclosed");
  EXPECT_EQ(ExpandVariables("plain", lookup), "plain");
}

// Unknown members and steps are errors, so a change to the scenario format that the demo does not
// follow shows up here and not when a user plays it.
TEST(ScenarioFile, TheShippedDemoIsValid) {
  const std::string path = dorrit_test::SourceDir() + "/tools/bus/scenarios/demo.json";
  // Binary mode keeps the bytes as they are in the file, with no change of line ends on Windows.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  Json::Value doc;
  std::string error;
  ASSERT_TRUE(ParseJson(text.str(), &doc, &error)) << error;
  Scenario sc;
  ASSERT_TRUE(ParseScenario(doc, &sc, &error)) << error;
  // Guards against a demo that is valid only because it is nearly empty; the exact number of steps
  // is left open so that it can grow.
  EXPECT_GT(sc.steps.size(), 10u);
}

}  // namespace
}  // namespace dorrit_bus
