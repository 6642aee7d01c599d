// dorrit-bridge's pure parts: broker addresses, settings files, what counts
// as a decision or a state change, the commands and their allow-lists.
#include "BridgeSettings.h"
#include "BridgeTopics.h"

#include "os/FilePrivacy.h"
#include "wire/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dorrit_bridge {
namespace {

// Discards both the parse result and the error text, so a literal with a typo does not fail here
// but in the checks that follow. It is used in both directions: to build messages for the
// functions under test, and to read back JSON text they produce, as with FrontDocument and
// AnswerBody.
Json::Value J(const char* text) {
  Json::Value v;
  std::string ignored;
  TavrinBoard::wire::ParseJson(text, &v, &ignored);
  return v;
}

// A port left out depends on the scheme: mqtt gives 1883, mqtts gives 8883, and an explicit port
// overrides either, as mqtts on 9000 shows. Ports outside the TCP range, trailing letters, a user
// part and a path are each refused rather than trimmed away. The tcp scheme is refused here even
// though the router address in other tests uses it.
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
    // A refusal must come with a reason. Host, port and TLS flag are compared for accepted
    // addresses alone, so their values in the refused rows are mere fillers.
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
  dorrit_test::TempDir dir;
  // The same object goes through both loads. The checks between them therefore see the defaults,
  // and the later ones see what the second file put in their place.
  Settings s;
  std::string error;
  // A missing file changes nothing.
  ASSERT_TRUE(LoadIni(dir.File("none.ini"), &s, &error));
  // Defaults a bridge runs with when nothing is configured: no event may be sent, the broker's
  // certificate is verified, and the bus is off.
  EXPECT_TRUE(s.allowEvents.empty());
  EXPECT_TRUE(s.tlsVerify);
  EXPECT_FALSE(s.bus);

  // The broker under [Other] comes first to prove that keys count only inside [Bridge]. Some lines
  // have blanks around the equals sign and some have none, and both forms must read the same.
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

  const char* const bad[] = {"queue_bound=0", "keepalive=soon", "state_interval=-1", "bus=maybe",
                             "queue_bound=12x"};
  // Each line gets fresh settings and a file holding that one line, so a refusal can only come
  // from it. The set covers zero, a negative number, words where a number or a switch belongs, and
  // digits followed by a letter.
  for (const char* line : bad) {
    Settings t;
    dir.Write("bad.ini", std::string("[Bridge]\n") + line + "\n");
    EXPECT_FALSE(LoadIni(dir.File("bad.ini"), &t, &error)) << line;
    // The expected key is the text before the equals sign: for "queue_bound=12x" the error must
    // contain "queue_bound", so the reader knows which setting to correct.
    EXPECT_NE(error.find(std::string(line).substr(0, std::string(line).find('='))),
              std::string::npos)
        << error;
  }
}

// The id becomes one level of an MQTT topic, where a slash separates levels and + and # are
// wildcards, so those three are refused. Length counts bytes, not characters: exactly
// kDeviceIdMaxBytes passes and one more fails. Accented and Chinese ids are fine as long as the
// UTF-8 is well formed. The bytes C0 AF are an overlong spelling of a slash, and ED A0 80 encodes
// a surrogate; neither is legal UTF-8.
TEST(BridgeSettings, DeviceIds) {
  struct Case {
    std::string id;
    const char* problemPart;  // "" = a good id
  } cases[] = {
      {"room1", ""},
      {"salle-\xc3\xa9t\xc3\xa9", ""},
      {"salle-\xe4\xbc\x9a\xe8\xae\xae", ""},
      {std::string(kDeviceIdMaxBytes, 'r'), ""},
      {"", "empty"},
      {std::string(kDeviceIdMaxBytes + 1, 'r'), "bytes long"},
      {"a/b", "/"},
      {"a+", "+"},
      {"#", "#"},
      {"tab\there", "control"},
      {"nl\n", "control"},
      {"c1\xc2\x85", "control"},
      {"bad\xff", "UTF-8"},
      {"cut\xc3", "UTF-8"},
      {"overlong\xc0\xaf", "UTF-8"},
      {"surrogate\xed\xa0\x80", "UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string problem = DeviceIdProblem(c.id);
    if (!*c.problemPart) {
      EXPECT_EQ(problem, "") << c.id;
      continue;
    }
    EXPECT_NE(problem.find(c.problemPart), std::string::npos) << c.id << ": " << problem;
    // The message may describe a bad id but must not carry its raw tab or newline into a log. The
    // cast matters where char is signed: a byte such as C3 would be negative there and wrongly
    // count as below 0x20.
    for (char ch : problem) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << problem;
  }
}

// Allow-lists hold the platform's own names; anything else stops the
// bridge at start, naming the entry and the nearest name.
TEST(BridgeSettings, AllowListsOfThePlatformsNames) {
  // Broker, device and router are filled in with good values, so the allow-lists are the only
  // thing Validate can object to.
  Settings s;
  s.broker = "mqtt://127.0.0.1";
  s.device = "room1";
  s.router = "tcp://127.0.0.1:5000";
  struct Case {
    const char* events;
    const char* queries;
    const char* errorParts;  // "" = accepted; else "|"-separated parts of the error
  } cases[] = {
      {"Reset, QuitApplication", "CurrentApp Language", ""},
      {" Reset ,\tPlatformXmlConfig ", "", ""},
      {"Reset ; QuitApplication is not allowed", "", "allow_events|\";\""},
      {"reset", "", "\"reset\"|nearest: Reset"},
      {"Rest", "", "nearest: Reset"},
      {"", "CurrentApp # Language", "allow_queries|\"#\""},
      {"", "currentapp", "nearest: CurrentApp"},
      {"", "Reset", "allow_queries|\"Reset\""},
  };
  for (const Case& c : cases) {
    Settings t = s;
    // SplitList breaks at commas and at white space, but not at other punctuation. "Reset ;
    // QuitApplication is not allowed" thus yields ";" as an entry of its own, and that is what the
    // error has to quote. Events and queries have separate sets of names: Reset is good in the
    // first list and refused in the second.
    t.allowEvents = SplitList(c.events);
    t.allowQueries = SplitList(c.queries);
    std::string error;
    const bool ok = Validate(t, &error);
    if (!*c.errorParts) {
      EXPECT_TRUE(ok) << c.events << " / " << c.queries << ": " << error;
      continue;
    }
    EXPECT_FALSE(ok) << c.events << " / " << c.queries;
    std::string parts = c.errorParts;
    // Walks the expected parts between bars. For allow_events|";" the text is 16 long: the first
    // round finds the bar at 12 and checks "allow_events"; the second starts at 13, finds no bar,
    // and min turns npos into 16, leaving ";" with its quotes; start then becomes 17 and the loop
    // ends.
    for (size_t start = 0; start <= parts.size();) {
      const size_t bar = std::min(parts.find('|', start), parts.size());
      EXPECT_NE(error.find(parts.substr(start, bar - start)), std::string::npos)
          << error << " should name " << parts.substr(start, bar - start);
      start = bar + 1;
    }
  }
}

TEST(BridgeSettings, ValidateNeedsABrokerADeviceLevelAndARouter) {
  Settings s;
  s.broker = "mqtt://127.0.0.1";
  s.device = "room1";
  s.router = "tcp://127.0.0.1:5000";
  std::string error;
  // Empty allow-lists are valid: a bridge that accepts no commands may still start.
  EXPECT_TRUE(Validate(s, &error)) << error;
  for (const char* device : {"", "a/b", "a+", "#"}) {
    // Starts again from the good settings each time, so one fault at a time is what makes Validate
    // refuse.
    Settings t = s;
    t.device = device;
    EXPECT_FALSE(Validate(t, &error)) << device;
  }
  Settings t = s;
  t.router.clear();
  EXPECT_FALSE(Validate(t, &error));
  // Restores the router cleared just above; otherwise the refusal would not show that the broker
  // is needed.
  t = s;
  t.broker.clear();
  EXPECT_FALSE(Validate(t, &error));
}

// Makes the file its owner's alone; false when the system still says
// otherwise (Wine derives a file's access list from its Unix mode, which a
// Windows program cannot change).
bool MakePrivate(const std::string& path) {
  std::string error;
  // Two outcomes are kept apart. A call that reports failure fails the test, while a call that
  // reports success without making the file private gives false, which lets the caller skip
  // instead.
  EXPECT_TRUE(TavrinBoard::os::MakeFilePrivate(path, &error)) << error;
  return TavrinBoard::os::FilePrivacyOf(path, nullptr) == TavrinBoard::os::FilePrivacy::kPrivate;
}

TEST(BridgeSettings, CredentialsFileAndNoSecretInItsErrors) {
  dorrit_test::TempDir dir;
  std::string user, password, error;
  // The password contains a blank on purpose: the value runs on to the end of the line and is not
  // cut at the first word.
  dir.Write("ok", "[Credentials]\nuser=bridge\npassword=p4ss word\n");
  // Has to happen before the read, because ReadCredentials refuses a file that others can read
  // whatever it contains. GTEST_SKIP leaves the test at once.
  if (!MakePrivate(dir.File("ok"))) GTEST_SKIP() << "the file cannot be made private here";
  ASSERT_TRUE(ReadCredentials(dir.File("ok"), &user, &password, &error)) << error;
  EXPECT_EQ(user, "bridge");
  EXPECT_EQ(password, "p4ss word");
  dir.Write("nouser", "[Credentials]\npassword=hidden-secret\n");
  // Made private so that the missing user is the reason for the refusal, not the file's access
  // rights.
  MakePrivate(dir.File("nouser"));
  EXPECT_FALSE(ReadCredentials(dir.File("nouser"), &user, &password, &error));
  // The error may say what is wrong with the file but must not quote the password found in it.
  EXPECT_EQ(error.find("hidden-secret"), std::string::npos);
  // A missing credentials file is an error, unlike a missing settings file, which LoadIni accepts.
  EXPECT_FALSE(ReadCredentials(dir.File("missing"), &user, &password, &error));
}

// A secret others may read is refused, as ssh refuses such a key.
TEST(BridgeSettings, CredentialsFileOthersMayReadIsRefused) {
  dorrit_test::TempDir dir;
  std::string user, password, error;
  dir.Write("open", "[Credentials]\nuser=bridge\npassword=hidden-secret\n");
#ifdef _WIN32
  // Windows judges the file's access list: a new file in the temporary
  // folder inherits one that lets Everyone read it (so Wine's does).
  EXPECT_FALSE(ReadCredentials(dir.File("open"), &user, &password, &error));
  EXPECT_NE(error.find("Everyone"), std::string::npos) << error;
  if (!MakePrivate(dir.File("open"))) GTEST_SKIP() << "the file cannot be made private here";
  // The content has not changed since the refusal above, so access alone decided it.
  EXPECT_TRUE(ReadCredentials(dir.File("open"), &user, &password, &error)) << error;
#else
  // With the owner's read and write added, these give modes 640, 604 and 602. The last shows that
  // being able to write is enough for a refusal, even where others cannot read.
  for (auto mode : {std::filesystem::perms::group_read, std::filesystem::perms::others_read,
                    std::filesystem::perms::others_write}) {
    // The replace option sets exactly these bits. Adding them instead would leave the previous
    // round's bit in place, and a later mode would no longer be tested by itself.
    std::filesystem::permissions(dir.File("open"),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_write | mode,
                                 std::filesystem::perm_options::replace);
    EXPECT_FALSE(ReadCredentials(dir.File("open"), &user, &password, &error));
    // The message has to tell the user the remedy, and still must not reveal the password.
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_EQ(error.find("hidden-secret"), std::string::npos) << error;
  }
  MakePrivate(dir.File("open"));
  EXPECT_TRUE(ReadCredentials(dir.File("open"), &user, &password, &error)) << error;
#endif
}

// Times in payloads are UTC with milliseconds, across leap days, the turn of
// a century that is no leap year, and before 1970.
TEST(BridgeTopics, IsoTimeOfMicroseconds) {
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

// What counts is that the platform is the sender and the message is an Event or Ability request;
// the receiver may be one application, All or Platform. An event has its name in Parameter.Action,
// an ability deeper, in Parameter.Actions.Platform.Action. Responses, RegTrace and messages from
// applications are no decisions, and a package that is not an object must be turned down without
// trouble.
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
    // An assertion rather than an expectation, since the fields of d mean nothing after a wrong
    // verdict. The time 1766700000123456 and the number 7 must come back in the payload, the time
    // cut to .123.
    ASSERT_EQ(DecisionOf(J(c.package), P, 1766700000123456, 7, &d), c.decision) << c.package;
    if (!c.decision) continue;
    // The action is already fit for a topic level here: "a/b+#" has become "a_b__".
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.payload["kind"].asString(), c.kind);
    EXPECT_EQ(d.payload["seq"].asUInt64(), 7u);
    EXPECT_EQ(d.payload["time"].asString(), "2025-12-25T22:00:00.123Z");
  }
}

// A query only reads, and a response is no request, so neither gives a reason to look at the state
// again. The first message has no Sender, so an event to the platform counts whoever sent it.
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
  const Json::Value state = StateDocument(answer, 0);
  EXPECT_EQ(state["CurrentApp"].asString(), "MeetingApp");
  // Keys the bridge does not know are dropped, so an answer cannot put extra fields into the
  // published state.
  EXPECT_FALSE(state.isMember("Injected"));
  EXPECT_EQ(state["time"].asString(), "1970-01-01T00:00:00.000Z");
  // The content leaves out unknown keys and does not depend on key order, so two answers with the
  // same status compare equal.
  EXPECT_EQ(StateContent(answer), StateContent(J(R"({"MeetingStatus":"InUse",
                                                       "CurrentApp":"MeetingApp"})")));
  EXPECT_EQ(FrontOf(answer), "MeetingApp");
  // The Business_ prefix is removed, so both spellings of an application give the same front name.
  EXPECT_EQ(FrontOf(J(R"({"CurrentApp":"Business_MeetingApp"})")), "MeetingApp");
  EXPECT_EQ(FrontOf(J("{}")), "");
  // An empty stack: the application the platform brought forward since.
  EXPECT_EQ(FrontOf(J(R"({"CurrentApp":""})"), "HomepageApp"), "HomepageApp");
  // The second argument is only a fallback: a CurrentApp that is filled in wins over it.
  EXPECT_EQ(FrontOf(answer, "HomepageApp"), "MeetingApp");
  const Json::Value front = J(FrontDocument("MeetingApp", 0).c_str());
  EXPECT_EQ(front["app"].asString(), "MeetingApp");
  EXPECT_EQ(front["time"].asString(), "1970-01-01T00:00:00.000Z");
  EXPECT_TRUE(J(FrontDocument("", 0).c_str())["app"].isNull());
  // Needed beside the isNull check, because JsonCpp also returns null for a key that is absent.
  // With no application in front, the document must carry the key with a null value.
  EXPECT_TRUE(J(FrontDocument("", 0).c_str()).isMember("app"));

  const std::string P = "Business_Platform";
  // Only an Activate event sent by the platform itself brings an application forward. AppChanged
  // from the platform does not, nor does Activate sent by another application. The name comes from
  // the receiver, without its prefix.
  EXPECT_EQ(BroughtForward(J(R"({"Sender":"Business_Platform","Receiver":"Business_HomepageApp",
      "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"Activate"}})"), P),
            "HomepageApp");
  EXPECT_EQ(BroughtForward(J(R"({"Sender":"Business_Platform","Receiver":"Business_ProjectorApp",
      "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"AppChanged"}})"), P),
            "");
  EXPECT_EQ(BroughtForward(J(R"({"Sender":"Business_ChromeApp","Receiver":"Business_HomepageApp",
      "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"Activate"}})"), P),
            "");
  // A start report travels the other way, from an application to the platform: StateChanged with
  // State Activate and BusinessStatus Start. The counterexample below changes both fields
  // together.
  EXPECT_TRUE(StartReport(J(R"({"Sender":"Business_ChromeApp","Receiver":"Business_Platform",
      "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"StateChanged",
      "Parameter":{"State":"Activate","BusinessStatus":"Start"}}})"), P));
  EXPECT_FALSE(StartReport(J(R"({"Sender":"Business_ChromeApp","Receiver":"Business_Platform",
      "MsgType":"Request","ReqType":"Event","Parameter":{"Action":"StateChanged",
      "Parameter":{"State":"UnActivate","BusinessStatus":"Stop"}}})"), P));
}

// Outside text in topic levels and log lines.
TEST(BridgeTopics, LevelsAndLogTextOfOutsideText) {
  EXPECT_EQ(Level("Activate"), "Activate");
  // An empty name gets a word of its own, since an empty topic level would be hard to see or
  // subscribe to by name.
  EXPECT_EQ(Level(""), "Unknown");
  EXPECT_EQ(Level("a/b+#"), "a_b__");
  // Each invalid byte becomes one underscore, so two bytes give two. The literal is split because
  // the b of "byte" would otherwise be read as another hex digit of the escape before it.
  EXPECT_EQ(Level("bad\xff\xfe" "byte"), "bad__byte");
  EXPECT_EQ(Level("line\nfeed\x7f"), "line_feed_");
  EXPECT_EQ(Level("salle-\xc3\xa9t\xc3\xa9"), "salle-\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(Level(std::string(65536, 'A')), std::string(kLevelMaxBytes, 'A'));
  // Cut at a character, never inside one.
  const std::string wide = std::string(63, 'A') + "\xc3\xa9";
  // The text is 63 + 2 = 65 bytes long. A limit of 64 falls between the two bytes of the last
  // character, so the whole character goes and 63 bytes remain; half of it would be invalid UTF-8.
  EXPECT_EQ(Level(wide), std::string(63, 'A'));

  EXPECT_EQ(Printable("plain"), "plain");
  // A line break in outside text is written as a backslash and n, so the text cannot start a log
  // line that looks like the bridge's own.
  EXPECT_EQ(Printable("x\nconnected to the broker mqtt://evil"),
            "x\\nconnected to the broker mqtt://evil");
  // The explicit length of 9 keeps the final zero byte, at which a plain C string would end.
  // Carriage return has a short escape; the other control bytes are written in hex.
  EXPECT_EQ(Printable(std::string("a\rb\x1b[31m\0", 9)), "a\\rb\\x1b[31m\\x00");
  // Backslashes are doubled, so a backslash and n in the original text can be told from an escaped
  // line break.
  EXPECT_EQ(Printable("back\\slash"), "back\\\\slash");
  // The limit applies to the text before the dots: 10 characters are kept and three dots follow,
  // 13 in all.
  EXPECT_EQ(Printable(std::string(600, 'x'), 10), std::string(10, 'x') + "...");
}

// A fixed clock in microseconds since 1970, so that the ages in the commands below are exact: a
// time_us smaller by 10000000 is 10 seconds old.
constexpr int64_t kNow = 1798226474695514;

TEST(BridgeTopics, CommandsAgainstTheAllowLists) {
  Settings none;
  Settings some;
  some.allowEvents = {"Reset"};
  some.allowQueries = {"CurrentApp", "Language"};
  struct Case {
    const Settings* settings;
    // The last level of the command's topic, which chooses between an event and a query. Any other
    // word is refused even when the body would be a good event.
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
      // One strict JSON object and nothing after it.
      {&some, "event", R"({"action":"Reset"} )", true},
      {&some, "event", R"({"action":"Reset"}x)", false},
      {&some, "event", R"({"action":"Reset"}{"action":"Reset"})", false},
      {&some, "event", R"({"action":"Reset"} // run it)", false},
      {&some, "event", R"(/* c */ {"action":"Reset"})", false},
      {&some, "event", R"({"action":"Reset","action":"QuitApplication"})", false},
      {&some, "event", R"({'action':'Reset'})", false},
      // Its age by the sender's clock, when it says.
      {&some, "event", R"({"action":"Reset","time_us":1798226464695514})", true},   // 10 s
      {&some, "event", R"({"action":"Reset","time_us":1798226434695514})", false},  // 40 s
      {&some, "event", R"({"action":"Reset","time_us":1798226514695514})", false},  // 40 s ahead
      {&some, "event", R"({"action":"Reset","time_us":"soon"})", false},
  };
  // A query is taken whole or not at all: CurrentApp is allowed, but asking for MeetingUrl along
  // with it refuses both. A duplicate action key is refused too, since parsers differ on which one
  // counts and the check could pass one name while another is sent.
  for (const Case& c : cases) {
    Command cmd;
    std::string reason;
    EXPECT_EQ(ParseCommand(c.leaf, c.body, *c.settings, kNow, &cmd, &reason), c.ok)
        << c.leaf << " " << c.body << " " << reason;
    if (!c.ok) {
      EXPECT_FALSE(reason.empty());
    }
  }
  Command cmd;
  std::string reason;
  ASSERT_TRUE(ParseCommand("event", R"({"action":"Reset","parameter":{"Why":"x"}})", some, kNow,
                           &cmd, &reason));
  // The accepted command becomes a platform request. The given id returns as Sequence and a
  // response is asked for, which allows an answer to be matched to its command. The command's own
  // parameter sits one level down, in Parameter.Parameter, beside Action.
  const Json::Value request = CommandRequest(cmd, "dorrit-bridge-1", "Business_Platform", 5, "BR7");
  EXPECT_EQ(request["Sequence"].asString(), "BR7");
  EXPECT_EQ(request["ReqType"].asString(), "Event");
  EXPECT_EQ(request["Receiver"].asString(), "Business_Platform");
  EXPECT_TRUE(request["NeedResponse"].asBool());
  EXPECT_EQ(request["Parameter"]["Action"].asString(), "Reset");
  EXPECT_EQ(request["Parameter"]["Parameter"]["Why"].asString(), "x");
}

TEST(BridgeTopics, AnswerBodies) {
  // Result decides the ok flag, and the platform's Parameter and ErrCode reappear under lower-case
  // names. The error code stays a string, "999", and does not become a number.
  const Json::Value ok = J(AnswerBody(J(R"({"Result":"Success","Parameter":{"CurrentApp":"A"}})")).c_str());
  EXPECT_TRUE(ok["ok"].asBool());
  EXPECT_EQ(ok["parameter"]["CurrentApp"].asString(), "A");
  const Json::Value failed =
      J(AnswerBody(J(R"({"Result":"Failure","ErrCode":"999","ErrMsg":"Request type error."})")).c_str());
  EXPECT_FALSE(failed["ok"].asBool());
  EXPECT_EQ(failed["errcode"].asString(), "999");
  // The reason contains quotation marks on purpose. Getting it back unchanged through the parser
  // shows that RefusalBody escapes it instead of pasting it into the JSON text.
  const Json::Value refused = J(RefusalBody("no \"x\"").c_str());
  EXPECT_FALSE(refused["ok"].asBool());
  EXPECT_EQ(refused["error"].asString(), "no \"x\"");
}

}  // namespace
}  // namespace dorrit_bridge
