// dorrit-bridge's pure parts: broker addresses, settings files, what counts
// as a decision or a state change, the commands and their allow-lists.
#include "BridgeSettings.h"
#include "BridgeTopics.h"

#include "wire/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace dorrit_bridge {
namespace {

// The parse result and error text are dropped, so a mistyped literal is not reported here. Check
// new literals by hand, above all in cases that expect false, where an unparsed value could give
// the expected result for the wrong reason.
Json::Value J(const char* text) {
  Json::Value v;
  std::string ignored;
  TavrinBoard::wire::ParseJson(text, &v, &ignored);
  return v;
}

// Each row is one address with the parts it should split into. Without a port the scheme picks it:
// mqtt gives 1883 and mqtts gives 8883. A port must be a whole number from 1 to 65535, so 0, 70000
// and 12ab are refused, as are an empty host, user info, a path and the tcp scheme.
TEST(BrokerAddress, SchemesPortsAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool tls;
  } cases[] = {
      {"mqtt://127.0.0.1:1884", true, "127.0.0.1", 1884, false},
      {"mqtt://broker.example.com", true, "broker.example.com", 1883, false},
      {"mqtts://broker.example.com", true, "broker.example.com", 8883, true},
      {"mqtts://localhost:9000", true, "localhost", 9000, true},
      {"tcp://127.0.0.1:1883", false, "", 0, false},
      {"mqtt://", false, "", 0, false},
      {"mqtt://host:0", false, "", 0, false},
      {"mqtt://host:70000", false, "", 0, false},
      {"mqtt://host:12ab", false, "", 0, false},
      {"mqtt://user@host:1883", false, "", 0, false},
      {"mqtt://host:1883/path", false, "", 0, false},
  };
  for (const Case& c : cases) {
    BrokerAddress a;
    std::string error;
    EXPECT_EQ(ParseBroker(c.text, &a, &error), c.ok) << c.text << " " << error;
    // A refused address must come with an error text. Its host, port and tls are not compared, so
    // those columns are only fillers in the refused rows.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.tls, c.tls) << c.text;
  }
}

TEST(BridgeSettings, IniFileValuesListsAndBadNumbers) {
  // The same Settings object goes through both loads below, so the first one also has to leave the
  // defaults in place for the second.
  dorrit_test::TempDir dir;
  Settings s;
  std::string error;
  // A missing file changes nothing.
  ASSERT_TRUE(LoadIni(dir.File("none.ini"), &s, &error));
  EXPECT_TRUE(s.allowEvents.empty());
  EXPECT_TRUE(s.tlsVerify);
  EXPECT_FALSE(s.bus);

  // The broker under [Other] comes first and must not be picked up, since only [Bridge] counts.
  // The file also mixes "key = value" with "key=value" and puts a space after the comma in a list.
  // The expected values show that those blanks are trimmed, as "Reset, PlatformXmlConfig" becomes
  // two names without spaces.
  dir.Write("b.ini",
            "[Other]\nbroker=mqtt://wrong\n[Bridge]\nbroker = mqtts://b.example.com\n"
            "device=room-7\nkeepalive=60\nstate_interval=0.5\nqueue_bound=20\nbus=1\n"
            "allow_events = Reset, PlatformXmlConfig\nallow_queries=CurrentApp\n"
            "credentials_file=/etc/dorrit/cred\n");
  ASSERT_TRUE(LoadIni(dir.File("b.ini"), &s, &error)) << error;
  EXPECT_EQ(s.broker, "mqtts://b.example.com");
  EXPECT_EQ(s.device, "room-7");
  EXPECT_EQ(s.keepAlive, 60);
  EXPECT_DOUBLE_EQ(s.stateInterval, 0.5);
  EXPECT_EQ(s.queueBound, 20);
  EXPECT_TRUE(s.bus);
  EXPECT_EQ(s.allowEvents, (std::vector<std::string>{"Reset", "PlatformXmlConfig"}));
  EXPECT_EQ(s.allowQueries, (std::vector<std::string>{"CurrentApp"}));
  EXPECT_EQ(s.credentialsFile, "/etc/dorrit/cred");

  // Write a new entry as key=value, because the loop cuts the key out at the '='. The entries
  // cover a value below the allowed range, a word in place of a number, a flag that is neither on
  // nor off, and digits followed by other characters.
  const char* const bad[] = {"queue_bound=0", "keepalive=soon", "state_interval=-1", "bus=maybe",
                             "queue_bound=12x"};
  for (const char* line : bad) {
    // A fresh object for each line, so nothing a failed load may have set carries over to the next
    // one.
    Settings t;
    dir.Write("bad.ini", std::string("[Bridge]\n") + line + "\n");
    EXPECT_FALSE(LoadIni(dir.File("bad.ini"), &t, &error)) << line;
    // The error has to name the offending key: for "queue_bound=12x" the text before '=' is
    // "queue_bound", and that must appear in the message.
    EXPECT_NE(error.find(std::string(line).substr(0, std::string(line).find('='))),
              std::string::npos)
        << error;
  }
}

// Starts from settings that pass and then breaks one field at a time in a copy, so each refusal
// can only come from that field.
TEST(BridgeSettings, ValidateNeedsABrokerADeviceLevelAndARouter) {
  Settings s;
  s.broker = "mqtt://127.0.0.1";
  s.device = "room1";
  s.router = "tcp://127.0.0.1:5000";
  std::string error;
  EXPECT_TRUE(Validate(s, &error)) << error;
  // The device name must fit into a topic as a single level. An empty name gives no level, '/'
  // would split it in two, and '+' and '#' are MQTT wildcards.
  for (const char* device : {"", "a/b", "a+", "#"}) {
    Settings t = s;
    t.device = device;
    EXPECT_FALSE(Validate(t, &error)) << device;
  }
  Settings t = s;
  t.router.clear();
  EXPECT_FALSE(Validate(t, &error));
  // Copying s again brings the router back, which leaves the broker as the only thing missing.
  t = s;
  t.broker.clear();
  EXPECT_FALSE(Validate(t, &error));
}

TEST(BridgeSettings, CredentialsFileAndNoSecretInItsErrors) {
  dorrit_test::TempDir dir;
  std::string user, password, error;
  // The blank inside the password checks that the value runs to the end of the line and is not cut
  // at the first space.
  dir.Write("ok", "[Credentials]\nuser=bridge\npassword=p4ss word\n");
  ASSERT_TRUE(ReadCredentials(dir.File("ok"), &user, &password, &error)) << error;
  EXPECT_EQ(user, "bridge");
  EXPECT_EQ(password, "p4ss word");
  dir.Write("nouser", "[Credentials]\npassword=hidden-secret\n");
  EXPECT_FALSE(ReadCredentials(dir.File("nouser"), &user, &password, &error));
  // This has to come before the next read, which reuses the same error string. The refusal is
  // about the missing user, and the password that was in the file must not be quoted in it.
  EXPECT_EQ(error.find("hidden-secret"), std::string::npos);
  EXPECT_FALSE(ReadCredentials(dir.File("missing"), &user, &password, &error));
}

// Times in payloads are UTC with milliseconds, across leap days, the turn of
// a century that is no leap year, and before 1970.
TEST(BridgeTopics, IsoTimeOfMicroseconds) {
  // Microseconds are cut, not rounded: 695514 gives .695, and 999999 gives .999 without moving on
  // to the next second. Negative times round down as well, so -1 falls in the last millisecond of
  // 1969 and not at 1970. The two times in 2100 are one microsecond apart and go from February 28
  // straight to March 1.
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1798226474695514, "2026-12-25T19:21:14.695Z"},
      {951782400000000, "2000-02-29T00:00:00.000Z"},
      {4107542399999999, "2100-02-28T23:59:59.999Z"},
      {4107542400000000, "2100-03-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(IsoTime(c.us), c.text) << c.us;
}

// A decision is a Request that the platform itself sent and that carries an action. An event has
// it in Parameter.Action, an ability under Parameter.Actions.Platform.Action. Characters with a
// meaning in topics become underscores, one for one, so "a/b+#" turns into "a_b__". Responses, a
// RegTrace, packages from another sender and values that are not objects are all turned down.
TEST(BridgeTopics, DecisionsAreWhatThePlatformSends) {
  const std::string P = "Business_Platform";
  struct Case {
    const char* package;
    bool decision;
    const char* action;
    const char* kind;
  } cases[] = {
      {R"({"Sender":"Business_Platform","Receiver":"Business_MeetingApp","MsgType":"Request",
          "ReqType":"Event","Parameter":{"Action":"Activate","Parameter":{"X":1}}})",
       true, "Activate", "event"},
      {R"({"Sender":"Business_Platform","Receiver":"All","MsgType":"Request","ReqType":"Event",
          "Parameter":{"Action":"ScreenChange"}})",
       true, "ScreenChange", "event"},
      {R"({"Sender":"Business_Platform","Receiver":"Platform","MsgType":"Request",
          "ReqType":"Ability","Parameter":{"Actions":{"Platform":{"Action":"WebSocketConnCng"}}}})",
       true, "WebSocketConnCng", "ability"},
      {R"({"Sender":"Business_Platform","Receiver":"All","MsgType":"Request","ReqType":"Event",
          "Parameter":{"Action":"a/b+#"}})",
       true, "a_b__", "event"},
      {R"({"Sender":"Business_Platform","Receiver":"X","MsgType":"Response","ReqType":"Query"})",
       false, "", ""},
      {R"({"Sender":"Business_Platform","Receiver":"Platform","MsgType":"Request",
          "ReqType":"RegTrace"})",
       false, "", ""},
      {R"({"Sender":"Business_ChromeApp","Receiver":"Business_Platform","MsgType":"Request",
          "ReqType":"Event","Parameter":{"Action":"StateChanged"}})",
       false, "", ""},
      {R"("not an object")", false, "", ""},
  };
  for (const Case& c : cases) {
    Decision d;
    // An assert, because the checks below read d, which means nothing unless the result was as
    // expected.
    ASSERT_EQ(DecisionOf(J(c.package), P, 1766700000123456, 7, &d), c.decision) << c.package;
    if (!c.decision) continue;
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.payload["kind"].asString(), c.kind);
    EXPECT_EQ(d.payload["seq"].asUInt64(), 7u);
    // 1766700000123456 microseconds is 22:00:00.123456 on that day, and the last three digits are
    // dropped.
    EXPECT_EQ(d.payload["time"].asString(), "2025-12-25T22:00:00.123Z");
  }
}

// Both accepted packages are Requests: an Event addressed to the platform, and the platform's own
// RegTrace. A Query only reads, and a Response does not count even when its ReqType is Event.
TEST(BridgeTopics, StateChangesComeFromEventsToThePlatformOrItsRegistration) {
  const std::string P = "Business_Platform";
  EXPECT_TRUE(MayChangeState(J(R"({"Receiver":"Business_Platform","MsgType":"Request",
                                   "ReqType":"Event","Parameter":{"Action":"Reset"}})"),
                             P));
  EXPECT_TRUE(MayChangeState(J(R"({"Sender":"Business_Platform","Receiver":"Platform",
                                   "MsgType":"Request","ReqType":"RegTrace"})"),
                             P));
  EXPECT_FALSE(MayChangeState(J(R"({"Receiver":"Business_Platform","MsgType":"Request",
                                    "ReqType":"Query","Parameter":{"CurrentApp":""}})"),
                              P));
  EXPECT_FALSE(MayChangeState(J(R"({"Receiver":"Business_Platform","MsgType":"Response",
                                    "ReqType":"Event"})"),
                              P));
}

TEST(BridgeTopics, StateKeepsTheStatusKeysAndFrontIsTheCurrentApp) {
  const Json::Value answer =
      J(R"({"CurrentApp":"MeetingApp","MeetingStatus":"InUse","Injected":"x"})");
  // Only known status keys are copied from the answer, so "Injected" must not reach the published
  // document. The time argument 0 becomes the start of 1970.
  const Json::Value state = StateDocument(answer, 0);
  EXPECT_EQ(state["CurrentApp"].asString(), "MeetingApp");
  EXPECT_FALSE(state.isMember("Injected"));
  EXPECT_EQ(state["time"].asString(), "1970-01-01T00:00:00.000Z");
  // The content is what two answers are compared by. The order of the keys and a key outside the
  // status set make no difference to it.
  EXPECT_EQ(StateContent(answer), StateContent(J(R"({"MeetingStatus":"InUse",
                                                       "CurrentApp":"MeetingApp"})")));
  EXPECT_EQ(FrontOf(answer), "MeetingApp");
  // A missing CurrentApp and an empty one both read as "none", so callers get a non-empty name in
  // either case.
  EXPECT_EQ(FrontOf(J("{}")), "none");
  EXPECT_EQ(FrontOf(J(R"({"CurrentApp":""})")), "none");
}

// Runs command bodies against default settings and against settings that allow one event and two
// queries. A query passes only if its list is not empty and each key in it is an allowed string:
// one key outside the list, such as MeetingUrl, refuses the whole command. An event needs an
// allowed action, and its parameter, if given, must be an object.
TEST(BridgeTopics, CommandsAgainstTheAllowLists) {
  Settings none;
  Settings some;
  some.allowEvents = {"Reset"};
  some.allowQueries = {"CurrentApp", "Language"};
  struct Case {
    const Settings* settings;
    const char* leaf;
    const char* body;
    bool ok;
  } cases[] = {
      {&none, "event", R"({"action":"Reset"})", false},  // nothing is allowed by default
      {&none, "query", R"({"keys":["CurrentApp"]})", false},
      {&some, "event", R"({"action":"Reset"})", true},
      {&some, "event", R"({"action":"Reset","parameter":{"Why":"test"}})", true},
      {&some, "event", R"({"action":"reset"})", false},  // names match exactly
      {&some, "event", R"({"action":"ScreenChange"})", false},
      {&some, "event", R"({"parameter":{}})", false},
      {&some, "event", R"({"action":"Reset","parameter":"x"})", false},
      {&some, "query", R"({"keys":["CurrentApp","Language"]})", true},
      {&some, "query", R"({"keys":["CurrentApp","MeetingUrl"]})", false},
      {&some, "query", R"({"keys":[]})", false},
      {&some, "query", R"({"keys":[1]})", false},
      {&some, "other", R"({"action":"Reset"})", false},
      {&some, "event", R"([1,2])", false},
      {&some, "event", "", false},
  };
  for (const Case& c : cases) {
    Command cmd;
    std::string reason;
    EXPECT_EQ(ParseCommand(c.leaf, c.body, *c.settings, &cmd, &reason), c.ok)
        << c.leaf << " " << c.body << " " << reason;
    // A refused command must say why, also for an unknown leaf or a body that is not JSON.
    if (!c.ok) {
      EXPECT_FALSE(reason.empty());
    }
  }
  Command cmd;
  std::string reason;
  ASSERT_TRUE(ParseCommand("event", R"({"action":"Reset","parameter":{"Why":"x"}})", some, &cmd,
                           &reason));
  // The command's own parameter ends up one level down, beside the action: {"Why":"x"} is found at
  // Parameter.Parameter.Why. NeedResponse has to be true for the platform's answer to be asked
  // for.
  const Json::Value request = CommandRequest(cmd, "dorrit-bridge-1", "Business_Platform", 5);
  EXPECT_EQ(request["ReqType"].asString(), "Event");
  EXPECT_EQ(request["Receiver"].asString(), "Business_Platform");
  EXPECT_TRUE(request["NeedResponse"].asBool());
  EXPECT_EQ(request["Parameter"]["Action"].asString(), "Reset");
  EXPECT_EQ(request["Parameter"]["Parameter"]["Why"].asString(), "x");
}

TEST(BridgeTopics, AnswerBodies) {
  // The body is text, so it is parsed back before its fields are checked. Success sets ok and
  // passes the parameter on, while a failure clears ok and carries the platform's error code as a
  // string.
  const Json::Value ok = J(AnswerBody(J(R"({"Result":"Success","Parameter":{"CurrentApp":"A"}})")).c_str());
  EXPECT_TRUE(ok["ok"].asBool());
  EXPECT_EQ(ok["parameter"]["CurrentApp"].asString(), "A");
  const Json::Value failed =
      J(AnswerBody(J(R"({"Result":"Failure","ErrCode":"999","ErrMsg":"Request type error."})")).c_str());
  EXPECT_FALSE(failed["ok"].asBool());
  EXPECT_EQ(failed["errcode"].asString(), "999");
  // The quotes in the reason must be escaped in the body, or it would not parse back to the same
  // text.
  const Json::Value refused = J(RefusalBody("no \"x\"").c_str());
  EXPECT_FALSE(refused["ok"].asBool());
  EXPECT_EQ(refused["error"].asString(), "no \"x\"");
}

}  // namespace
}  // namespace dorrit_bridge
