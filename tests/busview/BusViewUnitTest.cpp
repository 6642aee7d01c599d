// The pure half of record, chart, status, apps and scenario: the recording
// format, the chart's model and page, the scenario made from a recording,
// the status summary and the catalogue as dorrit-bus shows it.
#include "AppsCommand.h"
#include "BusCli.h"
#include "BusWire.h"
#include "Chart.h"
#include "ProgressLine.h"
#include "Recording.h"
#include "Scenario.h"
#include "NamesCommand.h"
#include "ReplyCommand.h"
#include "ScenarioMaker.h"
#include "StatusCommand.h"

#include "support/Json.h"
#include "support/TestSupport.h"
#include "tools/router/RouterAnswers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace dorrit_bus {
namespace {

Json::Value J(const std::string& text) { return dorrit_test::ParseJson(text); }

// Runs the real command-line parser on words as a shell would pass them, with the program's name
// put in front. The tests below read -1 as "parsed, go on and run the command" and 2 as a usage
// error. What the parser prints and its reason are dropped, so a test that needs the message
// cannot use this helper.
int Parse(std::vector<std::string> words, Invocation* inv) {
  words.insert(words.begin(), "dorrit-bus");
  std::vector<const char*> argv;
  // The pointers lead into the strings of `words`, so the program's name has to be inserted before
  // this loop: inserting later could move the strings and leave the pointers dangling.
  for (const auto& w : words) argv.push_back(w.c_str());
  std::ostringstream printed;
  std::string why;
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), inv, printed, &why);
}

// A recording built package by package, times in milliseconds from 0.
class Tape {
 public:
  // Appends one line of the recording. The offset is turned into microseconds on a fixed base, so
  // 3.5 ms is written as 1700000000003500; sums of this size are still exact whole numbers in a
  // double. Lines stay in the order of the calls and are not sorted by time, and the row numbers
  // the tests check follow that order. Returning the tape lets calls be chained.
  Tape& Add(double ms, const Json::Value& p) {
    text_ += RecordLine(static_cast<int64_t>(1700000000000000 + ms * 1000), p) + "\n";
    return *this;
  }
  // A request from `from` to `to`, with its own SessionId and Sequence.
  Json::Value Request(const std::string& from, const std::string& to, const std::string& type,
                      const Json::Value& parameter, bool needResponse = false) {
    return MakeRequest(from, to, type, parameter, needResponse, needResponse ? 5 : 0);
  }
  // What the platform raises while it handles `cause`.
  static Json::Value Raised(const Json::Value& cause, const std::string& to,
                            const std::string& type, const Json::Value& parameter) {
    // The request is first made with a SessionId of its own, which is then replaced by that of
    // `cause`. That shared id ties a decision to the report behind it, even when other packages
    // were recorded in between.
    Json::Value p = MakeRequest("Business_Platform", to, type, parameter, false, 0);
    p["SessionId"] = cause["SessionId"];
    return p;
  }
  // A Success answer made from the request itself. Without a second argument the response stays as
  // MakeSuccessResponse made it; an empty object is not null and so is written as the Parameter.
  // The tests of empty successes use both forms.
  static Json::Value Answer(const Json::Value& request, const Json::Value& parameter = Json::Value()) {
    Json::Value r = MakeSuccessResponse(request);
    if (!parameter.isNull()) r["Parameter"] = parameter;
    return r;
  }
  // Parses the written text anew on every call, so the chart and scenario tests also pass through
  // the line format, and one tape can be read for both a chart and a scenario.
  Recording Read() const { return ParseRecording(text_); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Joins the lines for the message of a failed comparison, where the whole list shows better than
// one index what moved.
std::string DumpLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Builds the Parameter of an Event package: the action's name with the action's own parameter
// nested inside it. Event("Reset") gives {"Action":"Reset","Parameter":{}}, so an event without
// arguments still carries an empty object.
Json::Value Event(const std::string& action, const std::string& inner = "{}") {
  Json::Value p(Json::objectValue);
  p["Action"] = action;
  p["Parameter"] = J(inner);
  return p;
}

// ---------------------------------------------------------------------------
// The recording format.

TEST(Recording, LinesReadBackAndBrokenOnesAreCounted) {
  // The package holds a letter outside ASCII and a closing script tag, and both have to come back
  // unchanged in the comparison at the end of the test.
  const Json::Value p = J(R"({"Sender":"Business_A","Receiver":"All","MsgType":"Request","N":"\u00e9</script>"})");
  const std::string line = RecordLine(1712345678901234, p);
  EXPECT_EQ(line.rfind(R"({"time_us":1712345678901234,"package":{)", 0), 0u) << line;
  // The format is one package per line, so a line break inside a record would split it into two
  // unreadable halves.
  EXPECT_EQ(line.find('\n'), std::string::npos);

  // Two good lines, the first ended by "\r\n", then three bad ones: an object without a package,
  // text that is no JSON, and half a record. The empty line between the good ones is neither a
  // package nor counted as skipped, which gives 2 packages and 3 skipped.
  const std::string text = line + "\r\n\n" + line + "\n" + R"({"time_us":1,"note":"x"})" + "\n" +
                           "not json\n" + line.substr(0, line.size() / 2);  // cut by a kill
  const Recording r = ParseRecording(text);
  ASSERT_EQ(r.packages.size(), 2u);
  EXPECT_EQ(r.skipped, 3u);
  EXPECT_EQ(r.packages[0].us, 1712345678901234);
  EXPECT_EQ(r.packages[1].package, p);
}

// The record command's running count: a change held back by the interval
// is shown by the next tick, and the last line covers what it replaces
// (a "^C" the terminal echoed after it included).
TEST(Recording, ProgressLineNeverLagsAndEndsClean) {
  std::ostringstream out;
  ProgressLine line(out, std::chrono::milliseconds(100));
  // The times are handed in rather than read from the clock inside the calls, so the test steps
  // through the 100 ms interval without sleeping.
  const auto t0 = ProgressLine::Clock::now();
  line.Update("2 packages", t0);
  EXPECT_EQ(line.Shown(), "2 packages");
  // 10 ms after the first text is too early to write, but the new count must be kept, for no
  // further Update brings it: the Tick at 150 ms has to show it.
  line.Update("39 packages", t0 + std::chrono::milliseconds(10));
  EXPECT_EQ(line.Shown(), "2 packages") << "within the interval";
  line.Tick(t0 + std::chrono::milliseconds(50));
  EXPECT_EQ(line.Shown(), "2 packages");
  line.Tick(t0 + std::chrono::milliseconds(150));
  EXPECT_EQ(line.Shown(), "39 packages") << "the count written, once the interval passed";
  // The new text is one character shorter than the one on the line. Written over "39 packages"
  // without blanks after it, "4 packages" would leave the last letter standing and read "4
  // packagess".
  line.Update("4 packages", t0 + std::chrono::milliseconds(300));
  line.Finish("4 packages");
  // What a terminal shows: each "\r" returns to the start, text overwrites.
  std::string screen;
  // The cursor's column. A "\r" only sets it back to 0 and erases nothing, so whatever the program
  // does not overwrite stays on the simulated screen.
  size_t at = 0;
  for (char ch : out.str()) {
    if (ch == '\r') { at = 0; continue; }
    if (ch == '\n') break;
    if (at < screen.size()) screen[at] = ch; else screen += ch;
    ++at;
    // Puts "^C" into columns 10 and 11 as soon as the first text stands complete, and moves the
    // cursor past it. The line is then 12 wide, more than any text the program wrote itself, so
    // blanks only as wide as its own last text would leave the "C" behind.
    if (screen == "2 packages" && at == screen.size()) screen += "^C", at += 2;  // echoed by the terminal
  }
  while (!screen.empty() && screen.back() == ' ') screen.pop_back();
  // Trailing blanks were cut off before, so padding is allowed, but nothing of the older texts or
  // the echo may be left.
  EXPECT_EQ(screen, "4 packages");
  EXPECT_EQ(out.str().back(), '\n');
}

// ---------------------------------------------------------------------------
// The chart's model.

TEST(Chart, LifelinesJoinsFailuresAndTheFrontLane) {
  Tape t;
  const Json::Value reg = MakeRegistration("Business_ChromeApp");
  const Json::Value start = t.Request("Business_ChromeApp", "Business_Platform", "Event",
                                      Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start"})"), true);
  // Raised with the SessionId of `start`: this is what makes the package a decision of the
  // platform and lets the chart know which application is in front.
  const Json::Value changed = Tape::Raised(start, "Business_ProjectorApp", "Event",
                                           Event("AppChanged", R"({"CurrentApp":"ChromeApp"})"));
  const Json::Value query = t.Request("dorrit-bus-1", "Business_Platform", "Query", J(R"({"CurrentApp":""})"), true);
  Json::Value refused = t.Request("Business_ChromeApp", "Business_Platform", "Ability", J(R"({"Actions":{"X":{"Action":"Go"}}})"), true);
  // Starts as a Success answer, so it is joined to its request in the usual way, and only then
  // gets the result and code of a failure.
  Json::Value failure = Tape::Answer(refused);
  failure["Result"] = "Failure";
  failure["ErrCode"] = "999";
  // Sent without asking for an answer. The table must count it as a request that has no latency,
  // not as a failure.
  const Json::Value reset = t.Request("Business_MeetingApp", "Business_Platform", "Event", Event("Reset"));
  const Json::Value activate = Tape::Raised(reset, "Business_HomepageApp", "Event", Event("Activate"));
  const Json::Value again = Tape::Raised(reset, "Business_ProjectorApp", "Event",
                                         Event("AppChanged", R"({"CurrentApp":"HomepageApp"})"));
  // The order here gives the row numbers used below: 0 registration, 1 start, 2 its AppChanged, 3
  // its answer, 4 query, 5 answer, 6 refused call, 7 failure, 8 reset, 9 Activate, 10 AppChanged
  // again, 11 the stray answer.
  t.Add(0, reg).Add(1, start).Add(2, changed).Add(3.5, Tape::Answer(start))
      .Add(10, query).Add(14, Tape::Answer(query, J(R"({"CurrentApp":"ChromeApp"})")))
      .Add(20, refused).Add(20.25, failure)
      .Add(30, reset).Add(31, activate).Add(32, again).Add(40, Tape::Answer(query));  // a stray answer

  const Chart c = BuildChart(t.Read(), "Business_Platform");
  ASSERT_EQ(c.rows.size(), 12u);
  // The platform takes the first lifeline although the first package of the tape, the
  // registration, does not touch it.
  EXPECT_EQ(c.lifelines[0], "Business_Platform");
  EXPECT_EQ(c.names[0], "platform");
  EXPECT_EQ(c.lifelines[1], "Platform");  // the router, which takes registrations
  EXPECT_EQ(c.names[1], "router");
  // Measured from the first package to the last: 0 to 40 ms, in microseconds.
  EXPECT_EQ(c.durationUs, 40000);

  // Each answer joined to its request, with the latency.
  EXPECT_EQ(c.rows[3].join, 1);
  // The join is kept in both directions: the request's row holds the row of its answer, and the
  // answer's row holds that of its request.
  EXPECT_EQ(c.rows[1].join, 3);
  // Sent at 1 ms and answered at 3.5 ms.
  EXPECT_DOUBLE_EQ(c.rows[3].latencyMs, 2.5);
  EXPECT_NE(c.rows[3].label.find("(2.50 ms)"), std::string::npos) << c.rows[3].label;
  EXPECT_EQ(c.rows[5].join, 4);
  EXPECT_DOUBLE_EQ(c.rows[5].latencyMs, 4.0);
  // Row 5 has already taken the query of row 4. A second answer must not take it over, or the
  // latency would turn from 4 ms into 30 ms.
  EXPECT_EQ(c.rows[11].join, -1) << "an answer whose request was answered already";
  EXPECT_FALSE(c.rows[3].failure);
  EXPECT_TRUE(c.rows[7].failure);
  EXPECT_NE(c.rows[7].label.find("Failure 999"), std::string::npos) << c.rows[7].label;

  // Labels: action, query keys, capability entries.
  EXPECT_EQ(c.rows[0].label, "registration");
  EXPECT_EQ(c.rows[1].label.rfind("StateChanged {", 0), 0u) << c.rows[1].label;
  EXPECT_EQ(c.rows[4].label, "CurrentApp");
  EXPECT_EQ(c.rows[6].label, "X.Go");

  // The lane: ChromeApp reported current, then HomepageApp activated (the
  // AppChanged naming it again does not start a new span).
  ASSERT_EQ(c.front.size(), 2u);
  EXPECT_EQ(c.front[0].app, "ChromeApp");
  EXPECT_EQ(c.front[0].fromUs, 2000);
  EXPECT_EQ(c.front[0].toUs, 31000);
  EXPECT_EQ(c.front[1].app, "HomepageApp");
  EXPECT_EQ(c.front[1].toUs, 40000);
  // The report itself comes before the platform's decision, so no application is in front yet and
  // the row has no span. Row 5, at 14 ms, falls into the first one.
  EXPECT_EQ(c.rows[1].front, -1);
  EXPECT_EQ(c.rows[5].front, 0);
  EXPECT_TRUE(c.rows[2].decision && c.rows[9].decision && c.rows[10].decision);
  // Only what the platform raises counts as a decision. The Reset is a request to the platform,
  // though it carries the same SessionId as the two decisions it caused.
  EXPECT_FALSE(c.rows[8].decision);

  // One table row per action and query.
  std::map<std::string, RequestStats> byName;
  // Keyed by type and name, as one action name may occur under several types. Looking up a missing
  // key adds an empty entry, so an absent row shows as a wrong count below.
  for (const auto& s : c.stats) byName[s.type + " " + s.name] = s;
  EXPECT_EQ(byName["Ability X.Go"].failures, 1u);
  // Asked at 20 ms and refused at 20.25 ms: a failure is an answer too and has a latency.
  EXPECT_DOUBLE_EQ(byName["Ability X.Go"].max, 0.25);
  EXPECT_EQ(byName["Event Reset"].count, 1u);
  EXPECT_EQ(byName["Event Reset"].answered, 0u);
  // With no answer there is no latency to rank, and -1 stands for that, as it does for Percentile
  // of an empty list.
  EXPECT_EQ(byName["Event Reset"].p50, -1);
  EXPECT_EQ(byName["Query CurrentApp"].answered, 1u);
  EXPECT_EQ(byName["RegTrace registration"].count, 1u);
}

// A Success of the platform that did nothing (a key it does not answer, an
// action it does not handle) is drawn as a failure; the tools' connections
// under drawn names share one lifeline; events asking no answer say so.
TEST(Chart, EmptySuccessesAreFailuresAndToolsShareALane) {
  Tape t;
  // Asks for two keys and gets an empty object back. The label must name Nope right after "nothing
  // for", without CurrentApp before it: a known key may well have no value, as when no application
  // is current.
  const Json::Value nope = t.Request("dorrit-bus-100001", "Business_Platform", "Query", J(R"({"Nope":"","CurrentApp":""})"), true);
  const Json::Value rest = t.Request("dorrit-bus-100002", "Business_Platform", "Event", Event("Rest"), true);
  const Json::Value reset = t.Request("dorrit-play-100003", "Business_Platform", "Event", Event("Reset"), true);
  // The same action as `reset`, but asking for no answer, so the table's row for Reset mixes both
  // kinds: two sent, of which one was asked.
  const Json::Value quiet = t.Request("dorrit-bus-100004", "Business_Platform", "Event", Event("Reset"));
  t.Add(0, nope).Add(1, Tape::Answer(nope, J("{}"))).Add(2, rest).Add(3, Tape::Answer(rest))
      .Add(4, reset).Add(5, Tape::Answer(reset)).Add(6, quiet);
  const Chart c = BuildChart(t.Read(), "Business_Platform");
  ASSERT_EQ(c.rows.size(), 7u);
  EXPECT_TRUE(c.rows[1].failure) << c.rows[1].label;
  EXPECT_NE(c.rows[1].label.find("Success, but nothing for Nope"), std::string::npos) << c.rows[1].label;
  EXPECT_TRUE(c.rows[3].failure);
  EXPECT_NE(c.rows[3].label.find("the platform does not handle Rest"), std::string::npos) << c.rows[3].label;
  EXPECT_FALSE(c.rows[5].failure) << "a handled action";
  // Four senders with different drawn numbers and two different prefixes end up on one lifeline,
  // beside that of the platform.
  ASSERT_EQ(c.lifelines.size(), 2u) << "the platform and one lane of the tools";
  EXPECT_EQ(c.rows[0].from, c.rows[2].from);
  EXPECT_EQ(c.rows[0].from, c.rows[4].from);
  std::map<std::string, RequestStats> byName;
  for (const auto& st : c.stats) byName[st.type + " " + st.name] = st;
  EXPECT_EQ(byName["Event Rest"].failures, 1u);
  EXPECT_EQ(byName["Event Reset"].asked, 1u);
  const std::string page = ChartHtml(c, "x");
  // The note belongs to a row of the table, not to a single package. It appears only where none of
  // the row's events asked for an answer, so a tape with the quiet Reset alone is needed to see
  // it.
  Tape quietOnly;
  quietOnly.Add(0, quiet);
  EXPECT_NE(ChartHtml(BuildChart(quietOnly.Read(), "Business_Platform"), "x").find("no answer asked"),
            std::string::npos);
  EXPECT_EQ(page.find("no answer asked"), std::string::npos) << "Reset was asked once";
}

// The router's notice that a name left its connection (as the router makes it).
Json::Value Gone(const std::string& name, int connection, int newConnection = 0,
                 const std::string& change = "left") {
  dorrit_tools::NameChange c;
  c.name = name;
  c.change = change;
  c.connection = connection;
  c.peer = "127.0.0.1:40000";
  c.why = change == "left" ? "peer closed" : "";
  c.newConnection = newConnection;
  if (newConnection) c.newPeer = "127.0.0.1:40001";
  return dorrit_tools::NameChangeNotice("Monitor-100001", c);
}

// A name that leaves the bus ends its lifeline at the router's notice, until
// it sends again; a name that passes to another connection goes on. The
// notices are drawn on the name's lifeline, are no package of the router's
// and no request of the table.
TEST(Chart, ALifelineEndsWhereItsNameLeavesTheBus) {
  // The comments beside the packages give their row numbers. Four notices are recorded but only
  // two end a lifeline: the takeover in row 4 goes on, and the shared lane of the tools does not
  // depend on one drawn name.
  Tape t;
  const Json::Value start = t.Request("Business_ChromeApp", "Business_Platform", "Event",
                                      Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start"})"));
  t.Add(0, start)
      .Add(1, Gone("Business_ChromeApp", 3))                 // row 1: gone
      .Add(2, t.Request("Business_MeetingApp", "Business_Platform", "Event", Event("Reset")))
      .Add(3, t.Request("Business_ChromeApp", "Business_Platform", "Event", Event("Reset")))  // row 3: back
      .Add(4, Gone("Business_MeetingApp", 4, 5, "taken over"))  // row 4: goes on
      .Add(5, Gone("dorrit-bus-123456", 6))                   // the tools' lane never ends
      .Add(6, Gone("Business_MeetingApp", 5));                // row 6: gone to the end
  const Chart c = BuildChart(t.Read(), "Business_Platform");
  ASSERT_EQ(c.rows.size(), 7u);
  EXPECT_EQ(std::count(c.lifelines.begin(), c.lifelines.end(), "Platform"), 0)
      << "the router's notices draw no lifeline of the router";
  const int chrome = c.rows[0].from;
  // A notice starts and ends on the lifeline of the name it tells of, not on that of its sender,
  // the router.
  EXPECT_EQ(c.rows[1].from, chrome);
  EXPECT_EQ(c.rows[1].to, chrome);
  EXPECT_EQ(c.rows[1].name, "left");
  EXPECT_EQ(c.rows[1].label, "left (connection 3 from 127.0.0.1:40000: peer closed)");
  EXPECT_EQ(c.rows[4].name, "moved");
  EXPECT_EQ(c.rows[4].label.rfind("taken over by connection 5", 0), 0u) << c.rows[4].label;
  // The row's name is filled for the router's notices, as "left" or "moved", and stays empty for
  // ordinary packages such as this report.
  EXPECT_TRUE(c.rows[0].name.empty());
  const int meeting = c.rows[2].from;
  ASSERT_EQ(c.gone.size(), 2u);
  EXPECT_EQ(c.gone[0].lifeline, chrome);
  EXPECT_EQ(c.gone[0].fromRow, 1u);
  // The end is the row in which the name sends again, so the gap covers rows 1 and 2 here.
  EXPECT_EQ(c.gone[0].toRow, 3u);
  EXPECT_EQ(c.gone[1].lifeline, meeting);
  EXPECT_EQ(c.gone[1].fromRow, 6u);
  // Nothing follows from this name, so the gap runs to the number of rows, one past the last row.
  EXPECT_EQ(c.gone[1].toRow, 7u);
  // NameOwnerChanged is the name the notices would have in the table if they were counted like
  // other events.
  for (const auto& st : c.stats) EXPECT_NE(st.name, "NameOwnerChanged");
  const std::string page = ChartHtml(c, "x");
  // The page carries the gaps as compact JSON with the keys in alphabetical order, so the first
  // gap can be looked for as plain text.
  EXPECT_NE(page.find(R"("gone":[{"from":1,"lane":)" + std::to_string(chrome) + R"(,"to":3})"),
            std::string::npos);
  EXPECT_NE(page.find(R"("name":"left")"), std::string::npos);
}

// A recording that holds the router's notices makes the same scenario as
// one without them: names coming and going are no step.
TEST(ScenarioMaker, TheRoutersNoticesAreNoStep) {
  Tape with, without;
  // Both tapes get the very same packages, made once. Made twice, their SessionIds and Sequences
  // could differ, and the test would then compare more than the effect of the notices.
  const Json::Value start = with.Request("Business_ChromeApp", "Business_Platform", "Event",
                                         Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start"})"));
  const Json::Value raised = Tape::Raised(start, "Business_ProjectorApp", "Event",
                                          Event("AppChanged", R"({"CurrentApp":"ChromeApp"})"));
  with.Add(0, start).Add(1, Gone("dorrit-bus-123456", 2)).Add(2, raised).Add(3, Gone("Business_ChromeApp", 3));
  without.Add(0, start).Add(2, raised);
  const MadeScenario a = MakeScenario(with.Read(), "Business_Platform", "x");
  const MadeScenario b = MakeScenario(without.Read(), "Business_Platform", "x");
  Json::Value sa = a.document, sb = b.document;
  sa["steps"].removeIndex(0, nullptr);  // the "say" counts the packages
  sb["steps"].removeIndex(0, nullptr);
  EXPECT_EQ(CompactJson(sa), CompactJson(sb));
  // The notices are not reported as skipped either: leaving them out loses nothing of the
  // scenario. The one step counted is the start report, since the AppChanged it caused is an
  // expectation.
  EXPECT_EQ(a.skipped, 0u);
  EXPECT_EQ(a.steps, 1u);
}

// The stand-in's answers: from its table, or an echo without one.
TEST(Reply, AnswersFromTheTableOrEchoes) {
  // Queries are looked up by key, events by action. An entry such as Ping is the Parameter of the
  // answer, while an entry with a Result, such as Fail, sets the result fields of the answer
  // itself.
  const Json::Value table = J(R"({"query":{"Volume":3},"event":{"Ping":{"Pong":true},
      "Fail":{"Result":"Failure","ErrCode":"999","ErrMsg":"no"}}})");
  const Json::Value query = MakeRequest("dorrit-bus-1", "Business_ChromeApp", "Query", J(R"({"Volume":"","Nope":""})"), true, 5);
  std::string note;
  Json::Value a = ReplyTo(query, table, &note);
  EXPECT_EQ(CompactJson(a["Parameter"]), R"({"Volume":3})");
  EXPECT_EQ(a["Result"].asString(), "Success");
  EXPECT_EQ(a["Receiver"].asString(), "dorrit-bus-1");
  // A key missing from the table does not make the answer a failure. The known keys are answered,
  // and the note tells the user which one was left out.
  EXPECT_EQ(note, "not in the table: Nope");
  a = ReplyTo(MakeRequest("x", "Business_ChromeApp", "Event", Event("Ping"), true, 5), table, &note);
  EXPECT_EQ(CompactJson(a["Parameter"]), R"({"Pong":true})");
  a = ReplyTo(MakeRequest("x", "Business_ChromeApp", "Event", Event("Fail"), true, 5), table, &note);
  EXPECT_EQ(a["Result"].asString(), "Failure");
  EXPECT_EQ(a["ErrCode"].asString(), "999");
  a = ReplyTo(MakeRequest("x", "Business_ChromeApp", "Event", Event("Other"), true, 5), table, &note);
  EXPECT_EQ(a["Result"].asString(), "Success");
  EXPECT_EQ(note, "no entry for Other");
  // An action without an entry still gets a Success, so the sender is not left waiting, but no
  // Parameter is made up for it; the note is the only sign.
  EXPECT_FALSE(a.isMember("Parameter")) << CompactJson(a);
  // No table at all is a null value, which is a different case from a table without the entry: the
  // request's own Parameter comes back.
  a = ReplyTo(query, Json::Value(), &note);
  EXPECT_EQ(a["Parameter"], query["Parameter"]) << "an echo";

  dorrit_test::TempDir dir;
  // A misspelt section must be refused when the table is loaded. Accepted, it would look like a
  // table with no query entries.
  ASSERT_TRUE(dir.Write("bad.json", R"({"querry":{}})"));
  Json::Value loaded;
  std::string error;
  EXPECT_FALSE(LoadReplyTable(dir.File("bad.json"), &loaded, &error));
  EXPECT_NE(error.find("did you mean \"query\""), std::string::npos) << error;
  EXPECT_FALSE(LoadReplyTable(dir.File("none.json"), &loaded, &error));
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

// names --watch: what changed between two of the router's lists.
TEST(Names, ChangesSayWhoHeldANameBefore) {
  // The platform changes its connection, ChromeApp goes and MeetingApp comes, which gives one line
  // of each kind.
  const Json::Value before = J(R"([{"Name":"Business_Platform","Connection":1,"Peer":"127.0.0.1:5"},
      {"Name":"Business_ChromeApp","Connection":2,"Peer":"127.0.0.1:6"}])");
  const Json::Value now = J(R"([{"Name":"Business_Platform","Connection":3,"Peer":"127.0.0.1:7"},
      {"Name":"Business_MeetingApp","Connection":4,"Peer":"127.0.0.1:8"}])");
  // The comparison fixes the order as well: new names first, then names that changed hands, then
  // names that went. A name on another connection is one "~" line, not a "-" and a "+".
  EXPECT_EQ(NameChanges(before, now),
            (std::vector<std::string>{
                "+ Business_MeetingApp (connection 4 from 127.0.0.1:8)",
                "~ Business_Platform (connection 3 from 127.0.0.1:7; held before by connection 1 from 127.0.0.1:5)",
                "- Business_ChromeApp (connection 2 from 127.0.0.1:6)"}));
  EXPECT_TRUE(NameChanges(now, now).empty());
}

// The nearest rank is p percent of the count, rounded up and at least 1. Of 200 values, 99 percent
// is rank 198 and 1 percent is rank 2, while 0 percent would be rank 0 and is raised to the
// smallest value. One value is its own percentile everywhere, and an empty list gives -1.
TEST(Chart, LatencyPercentilesByNearestRank) {
  std::vector<double> v;
  for (int i = 1; i <= 200; ++i) v.push_back(i);
  struct Case { double p; double want; };
  for (const Case& c : {Case{50, 100}, Case{99, 198}, Case{100, 200}, Case{0, 1}, Case{1, 2}})
    EXPECT_EQ(Percentile(v, c.p), c.want) << c.p;
  EXPECT_EQ(Percentile({7}, 99), 7);
  EXPECT_EQ(Percentile({}, 50), -1);

  // Through the chart: 100 answered queries of 1..100 ms.
  Tape t;
  for (int i = 1; i <= 100; ++i) {
    const Json::Value q = t.Request("Business_A", "Business_Platform", "Query", J(R"({"Language":""})"), true);
    // The queries start a second apart and take at most 100 ms, so each answer stands before the
    // next query, and the i-th latency is exactly i ms.
    t.Add(i * 1000.0, q).Add(i * 1000.0 + i, Tape::Answer(q));
  }
  const Chart c = BuildChart(t.Read(), "Business_Platform");
  ASSERT_EQ(c.stats.size(), 1u);
  EXPECT_EQ(c.stats[0].count, 100u);
  // With 100 latencies of 1 to 100 ms the rank and the value are the same number.
  EXPECT_DOUBLE_EQ(c.stats[0].p50, 50);
  EXPECT_DOUBLE_EQ(c.stats[0].p99, 99);
  EXPECT_DOUBLE_EQ(c.stats[0].max, 100);
}

TEST(Chart, PageIsSelfContainedAndCarriesEveryRow) {
  Tape t;
  // The action's name ends up in the row's label, inside the data embedded in the page. Copied
  // there unescaped, its closing tag would end the script element and the image tag after it would
  // become part of the page.
  const Json::Value evil = t.Request("Business_A", "Business_Platform", "Event",
                                     Event("</script><img src=http://x/>", R"({"a":"<b>&"})"));
  t.Add(0, evil).Add(1, MakeRegistration("Business_B"));
  const Chart c = BuildChart(t.Read(), "Business_Platform");
  const std::string html = ChartHtml(c, "a<b>.jsonl");
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  // The page must load nothing from outside. "<img" also occurs in the recorded action, so its
  // absence shows that the recorded text is escaped; "src=" is looked for with a quote, which the
  // action does not have.
  for (const char* external : {"src=\"", "href=", "<img", "<link", "@import", "url(http"})
    EXPECT_EQ(html.find(external), std::string::npos) << external;
  EXPECT_NE(html.find("<title>a&lt;b&gt;.jsonl"), std::string::npos);
  EXPECT_NE(html.find("data-packages=\"2\""), std::string::npos);
  // The embedded data is one JSON text that the page's script reads back.
  const std::string open = "<script type=\"application/json\" id=\"chart-data\">";
  const size_t from = html.find(open) + open.size();
  // Takes the first closing tag after the data, as a browser does. If the recorded text held one
  // unescaped, the cut would fall inside the JSON and it would not parse.
  const size_t to = html.find("</script>", from);
  ASSERT_NE(to, std::string::npos);
  const Json::Value data = J(html.substr(from, to - from));
  ASSERT_EQ(data["rows"].size(), 2u);
  // Escaping must not change the value: once parsed, the label has the original characters again.
  EXPECT_NE(data["rows"][0]["label"].asString().find("</script><img"), std::string::npos);
  EXPECT_EQ(data["names"].size(), c.names.size());
  // The rows carry their fields by name, as the page's script reads them.
  for (const char* field : {"ms", "from", "to", "response", "failure", "decision", "label", "detail",
                            "join", "latency", "front"})
    EXPECT_TRUE(data["rows"][1].isMember(field)) << field;
  EXPECT_EQ(data["rows"][1]["label"].asString(), "registration");
  // Every placeholder of the skeleton was filled, and the script is in.
  EXPECT_EQ(html.find("@TITLE@"), std::string::npos);
  EXPECT_EQ(html.find("@SCRIPT@"), std::string::npos);
  // The script finds its data by this id, the same one as on the embedded element.
  EXPECT_NE(html.find("document.getElementById('chart-data')"), std::string::npos);
  EXPECT_NE(html.find("#scroll {"), std::string::npos) << "the styles";
}

// ---------------------------------------------------------------------------
// Scenarios made from recordings.

TEST(ScenarioMaker, StepsFromTheApplicationsExpectationsFromThePlatform) {
  Tape t;
  const Json::Value chromeStart = t.Request("Business_ChromeApp", "Business_Platform", "Event",
      Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start","ChromeAppStatus":"InUse"})"));
  const Json::Value meetingStart = t.Request("Business_MeetingApp", "Business_Platform", "Event",
      Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start"})"));
  const Json::Value chromeStop = t.Request("Business_ChromeApp", "Business_Platform", "Event",
      Event("StateChanged", R"({"State":"UnActivate","BusinessStatus":"Stop","BusinessCnt":1})"));
  // Looks like a start report but carries a BusinessCnt, which the short form "reports start" does
  // not express. It has to become a plain StateChanged event with its full parameter, or the count
  // would be lost. For the stop report above, the short form has a place for the count.
  const Json::Value odd = t.Request("Business_ChromeApp", "Business_Platform", "Event",
      Event("StateChanged", R"({"State":"Activate","BusinessStatus":"Start","BusinessCnt":2})"));
  const Json::Value query = t.Request("dorrit-bus-7", "Business_Platform", "Query",
                                      J(R"({"CurrentApp":"","MeetingStatus":""})"), true);
  // A query with no keys asks for nothing, so it makes no step.
  const Json::Value settle = t.Request("Business_ChromeApp", "Business_Platform", "Query",
                                       Json::Value(Json::objectValue), true);
  // Goes from one tool to another and touches neither the platform nor an application, so it makes
  // no step either.
  const Json::Value sync = t.Request("dorrit-play-1", "Monitor-1", "Event", Event("PlayerSync"));
  const Json::Value wifi = t.Request("Business_ProjectorApp", "Business_Platform", "Event",
                                     Event("HostedNetworkSwChanged", R"({"State":"On"})"), true);
  const Json::Value ping = t.Request("Business_ChromeApp", "Business_MeetingApp", "Event", Event("Ping"), true);
  // Both starts are recorded before either reaction. The maker must put each AppChanged under the
  // report it belongs to by SessionId; by position alone, both would end up under MeetingApp's
  // start.
  t.Add(0, MakeRegistration("Business_ChromeApp"))
      .Add(1, sync)
      .Add(2, chromeStart)
      .Add(3, meetingStart)  // before the platform's reaction to the first report
      .Add(4, Tape::Raised(chromeStart, "Business_ProjectorApp", "Event",
                           Event("AppChanged", R"({"CurrentApp":"ChromeApp","MeetingStatus":"UnUsed"})")))
      .Add(5, Tape::Raised(meetingStart, "Business_ProjectorApp", "Event",
                           Event("AppChanged", R"({"CurrentApp":"MeetingApp","MeetingStatus":"UnUsed"})")))
      .Add(6, settle).Add(7, Tape::Answer(settle))
      .Add(8, chromeStop)
      .Add(9, Tape::Raised(chromeStop, "Business_MeetingApp", "Event", Event("Activate")))
      .Add(10, query)
      .Add(11, Tape::Answer(query, J(R"({"CurrentApp":"MeetingApp","MeetingStatus":"Unknown"})")))
      .Add(12, wifi)
      .Add(13, Tape::Raised(wifi, "Business_ProjectorApp", "Ability",
                            J(R"({"Actions":{"Business_ProjectorApp":{"Action":"NetworkStateChange","State":"On"}}})")))
      .Add(14, Tape::Answer(wifi))
      .Add(15, ping)
      .Add(16, odd);

  const MadeScenario made = MakeScenario(t.Read(), "Business_Platform", "tape.jsonl");
  Scenario sc;
  std::string error;
  // The made document has to pass the same parser that reads scenarios written by hand; the checks
  // below then look at the parsed steps, not at the JSON.
  ASSERT_TRUE(ParseScenario(made.document, &sc, &error)) << error << "\n" << IndentedJson(made.document);
  // The seven are the two starts, the stop, the query, the projector's event, Ping and the odd
  // report. The registration, the sync and the empty query are left out, and expectations are not
  // counted.
  EXPECT_EQ(made.steps, 7u);

  // Sending steps in recorded order, each followed by its absent
  // expectations (every decision made elsewhere in the recording), then the
  // decisions it caused.
  std::vector<std::string> lines;
  for (const Step& s : sc.steps)
    if (s.kind != Step::Kind::Say) lines.push_back(DescribeStep(s));
  // The recording holds three different decisions: NetworkStateChange, Activate to MeetingApp and
  // AppChanged to ProjectorApp. A step sent to the platform forbids those it did not cause and
  // then expects the one it did. ChromeApp's start thus has two "no" lines and one event, while
  // the query and the odd report have three "no" lines. Ping does not go to the platform and gets
  // none, which makes 6 x 4 + 1 = 25 lines.
  const std::vector<std::string> want = {
      "ChromeApp reports start ChromeAppStatus=InUse",
      "no capability call Business_ProjectorApp.NetworkStateChange",
      "no event Activate to MeetingApp",
      R"(event AppChanged to ProjectorApp with {"CurrentApp":"ChromeApp","MeetingStatus":"UnUsed"})",
      "MeetingApp reports start",
      "no capability call Business_ProjectorApp.NetworkStateChange",
      "no event Activate to MeetingApp",
      R"(event AppChanged to ProjectorApp with {"CurrentApp":"MeetingApp","MeetingStatus":"UnUsed"})",
      "ChromeApp reports stop (BusinessCnt 1)",
      "no capability call Business_ProjectorApp.NetworkStateChange",
      "no event AppChanged to ProjectorApp",
      "event Activate to MeetingApp",
      "player asks the platform for CurrentApp MeetingStatus",
      "no capability call Business_ProjectorApp.NetworkStateChange",
      "no event Activate to MeetingApp",
      "no event AppChanged to ProjectorApp",
      R"(ProjectorApp raises HostedNetworkSwChanged to the platform {"State":"On"}, waiting for the answer)",
      "no event Activate to MeetingApp",
      "no event AppChanged to ProjectorApp",
      R"(capability call Business_ProjectorApp.NetworkStateChange to Business_ProjectorApp with {"Action":"NetworkStateChange","State":"On"})",
      "ChromeApp raises Ping to MeetingApp",
      R"(ChromeApp raises StateChanged to the platform {"BusinessCnt":2,"BusinessStatus":"Start","State":"Activate"})",
      "no capability call Business_ProjectorApp.NetworkStateChange",
      "no event Activate to MeetingApp",
      "no event AppChanged to ProjectorApp"};
  ASSERT_EQ(lines.size(), want.size()) << IndentedJson(made.document);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]) << i << "\n" << DumpLines(lines);

  // The query's answer is its expectation; the event between applications waits for nothing.
  for (const Step& s : sc.steps) {
    if (s.kind == Step::Kind::Query) {
      EXPECT_EQ(CompactJson(s.expect), R"({"CurrentApp":"MeetingApp","MeetingStatus":"Unknown"})");
    }
    if (s.kind == Step::Kind::Event && s.action == "Ping") {
      // Ping did ask for an answer when it was recorded, but the tape holds none, and a step that
      // waited would hang on an application that need not be running.
      EXPECT_FALSE(s.wait);
    }
  }
  EXPECT_EQ(made.document["platform"].asString(), "Business_Platform");
}

TEST(ScenarioMaker, MatchesWhatItWasMadeFrom) {
  // Every expectation made from a recording is met by the package it came from.
  Tape t;
  const Json::Value init = t.Request("Business_HomepageApp", "Business_Platform", "Event",
      Event("ScreenChange", R"({"ScreenInfo":{"PrimaryScreen":{"Left":0,"Top":0,"Right":10,"Bottom":10}}})"));
  // Sent to "All", with other fields than the report that caused it, so the expectation must come
  // from what the platform sent and not from the request.
  const Json::Value raised = Tape::Raised(init, "All", "Event",
      Event("ScreenChange", R"({"NewStatus":"SingleScreen","OldStatus":"DoubleScreen","ScreenInfo":{"PrimaryScreen":{"Left":0}}})"));
  const Json::Value ws = t.Request("Business_A", "Business_Platform", "Event", Event("WebSocketConnCng", R"({"State":"Up"})"));
  // The platform's script may pass the request's SessionId on: every run draws another.
  Json::Value call = Tape::Raised(ws, "Platform", "Ability",
                                  J(R"({"Actions":{"Platform":{"Action":"WebSocketConnCng","State":"Up"}}})"));
  // The id stands inside a longer text, so comparing whole values would not find it. A value that
  // contains it has to be left out of the expectation.
  call["Parameter"]["Actions"]["Platform"]["Session"] = "from " + ws["SessionId"].asString();
  t.Add(0, init).Add(1, raised).Add(2, ws).Add(3, call);
  // The same call as a later run would make it: only the value that depends on the session
  // differs.
  Json::Value nextRun = call;
  nextRun["Parameter"]["Actions"]["Platform"]["Session"] = "from Business_A000000";
  const MadeScenario made = MakeScenario(t.Read(), "Business_Platform", "x");
  Scenario sc;
  std::string error;
  ASSERT_TRUE(ParseScenario(made.document, &sc, &error)) << error;
  int positive = 0;
  for (const Step& s : sc.steps) {
    // Steps that send something and the "no" expectations are passed over; only what must arrive
    // is compared with the recorded packages.
    if ((s.kind != Step::Kind::ExpectEvent && s.kind != Step::Kind::ExpectAbility) || s.absent) continue;
    ++positive;
    EXPECT_TRUE(MatchesExpectation(s, s.kind == Step::Kind::ExpectEvent ? raised : call)) << DescribeStep(s);
    // An expectation that fits anything would pass the check above, so it must also refuse the
    // other package.
    EXPECT_FALSE(MatchesExpectation(s, s.kind == Step::Kind::ExpectEvent ? call : raised)) << DescribeStep(s);
    if (s.kind == Step::Kind::ExpectAbility) {
      EXPECT_TRUE(MatchesExpectation(s, nextRun)) << DescribeStep(s);
      EXPECT_FALSE(s.parameter.isMember("Session"));
      // Only the value with the session in it is dropped; its neighbour stays and still has to
      // match.
      EXPECT_EQ(s.parameter["State"].asString(), "Up");
    }
  }
  // Without this count the loop could pass by having found no expectation at all.
  EXPECT_EQ(positive, 2);
  EXPECT_EQ(made.skipped, 0u);
}

// A recording of `dorrit-bus event HostedNetworkSwChanged`: the script names
// the reporting client, whose name was drawn at random, in its capability
// call. The next run draws another name; the expectation must not hold it.
TEST(ScenarioMaker, LeavesOutTheNamesOfClientsWithDrawnNames) {
  // A drawn name is a tool's prefix with six digits, which may be followed by another number. The
  // last three cases must not count as drawn: an application's fixed name, a name with five
  // digits, and one with seven digits under another prefix.
  struct Case {
    const char* client;
    bool drawn;
  } cases[] = {{"dorrit-bus-371240", true},   {"Monitor-004512", true},
               {"dorrit-bus-371240-2", true}, {"Business_ChromeApp", false},
               {"dorrit-bus-37124", false},   {"tool-1234567", false}};
  for (const Case& c : cases) {
    Tape t;
    const Json::Value wifi = t.Request(c.client, "Business_Platform", "Event",
                                       Event("HostedNetworkSwChanged", R"({"State":"On"})"), true);
    Json::Value call = Tape::Raised(wifi, "Business_ProjectorApp", "Ability",
        J(R"({"Actions":{"Business_ProjectorApp":{"Action":"NetworkStateChange","State":"On"}}})"));
    // A reference into `call`, so the two fields set through it are part of the package that is
    // recorded further down.
    Json::Value& entry = call["Parameter"]["Actions"]["Business_ProjectorApp"];
    entry["ReportedBy"] = c.client;
    // The name once as the whole value and once inside a longer text: both have to go when the
    // name was drawn.
    entry["Note"] = std::string("from ") + c.client;
    const Json::Value query = t.Request(c.client, "Business_Platform", "Query", J(R"({"Who":""})"), true);
    Json::Value who(Json::objectValue);
    // The same rule is tested for a query's answer: Who depends on the client, while Language
    // beside it must stay in the expectation.
    who["Who"] = c.client;
    who["Language"] = "zh_CN";
    t.Add(0, wifi).Add(1, call).Add(2, Tape::Answer(wifi)).Add(3, query).Add(4, Tape::Answer(query, who));

    const MadeScenario made = MakeScenario(t.Read(), "Business_Platform", "x");
    Scenario sc;
    std::string error;
    ASSERT_TRUE(ParseScenario(made.document, &sc, &error)) << error;
    // Null until found, so a missing step is reported with the client's name instead of being read
    // through. The pointers lead into sc.steps, which is not changed after this.
    const Step* ability = nullptr;
    const Step* asked = nullptr;
    for (const Step& s : sc.steps) {
      if (s.kind == Step::Kind::ExpectAbility && !s.absent) ability = &s;
      if (s.kind == Step::Kind::Query) asked = &s;
    }
    ASSERT_NE(ability, nullptr) << c.client << "\n" << IndentedJson(made.document);
    ASSERT_NE(asked, nullptr) << c.client;
    EXPECT_EQ(ability->parameter["State"].asString(), "On") << c.client;
    EXPECT_EQ(asked->expect["Language"].asString(), "zh_CN") << c.client;
    // Checked in both directions: a drawn name must be left out, and a fixed one must be kept,
    // since it is the same in the next run and worth checking.
    EXPECT_EQ(ability->parameter.isMember("ReportedBy"), !c.drawn) << c.client;
    EXPECT_EQ(ability->parameter.isMember("Note"), !c.drawn) << c.client;
    EXPECT_EQ(asked->expect.isMember("Who"), !c.drawn) << c.client;
    if (c.drawn) {
      Json::Value nextRun = call;
      nextRun["Parameter"]["Actions"]["Business_ProjectorApp"]["ReportedBy"] = "dorrit-bus-555555";
      EXPECT_TRUE(MatchesExpectation(*ability, nextRun)) << c.client;
    }
  }
}

// Two clients draw the same Sequence and their requests cross: each answer
// stays with the request of the client it goes back to.
TEST(Recording, TwoSendersReusingOneSequenceKeepTheirOwnAnswers) {
  Tape t;
  Json::Value first = t.Request("dorrit-bus-1", "Business_Platform", "Query", J(R"({"Language":""})"), true);
  Json::Value second = t.Request("dorrit-bus-2", "Business_Platform", "Query", J(R"({"CurrentApp":""})"), true);
  // Done before the answers are made, so both answers are built from requests with the same
  // Sequence, and that number alone cannot tell them apart.
  second["Sequence"] = first["Sequence"];
  // The second request is sent before the first is answered, so both are open at once. Their
  // latencies are 3 - 0 = 3 ms and 7 - 1 = 6 ms.
  t.Add(0, first).Add(1, second)
      .Add(3, Tape::Answer(first, J(R"({"Language":"zh_CN"})")))
      .Add(7, Tape::Answer(second, J(R"({"CurrentApp":"ChromeApp"})")));

  const Chart c = BuildChart(t.Read(), "Business_Platform");
  ASSERT_EQ(c.rows.size(), 4u);
  EXPECT_EQ(c.rows[2].join, 0);
  EXPECT_EQ(c.rows[0].join, 2);
  EXPECT_DOUBLE_EQ(c.rows[2].latencyMs, 3.0);
  EXPECT_EQ(c.rows[3].join, 1);
  EXPECT_EQ(c.rows[1].join, 3);
  EXPECT_DOUBLE_EQ(c.rows[3].latencyMs, 6.0);

  // The scenario needs the same pairing as the chart: with the answers swapped, the query for
  // Language would expect CurrentApp.
  const MadeScenario made = MakeScenario(t.Read(), "Business_Platform", "x");
  Scenario sc;
  std::string error;
  ASSERT_TRUE(ParseScenario(made.document, &sc, &error)) << error;
  std::vector<std::string> expects;
  for (const Step& s : sc.steps)
    if (s.kind == Step::Kind::Query) expects.push_back(s.keys[0] + " " + CompactJson(s.expect));
  EXPECT_EQ(expects, (std::vector<std::string>{R"(Language {"Language":"zh_CN"})",
                                               R"(CurrentApp {"CurrentApp":"ChromeApp"})"}));
}

// ---------------------------------------------------------------------------
// status and apps.

TEST(Status, AsksForTheStateAndEveryStatus) {
  Invocation inv;
  ASSERT_EQ(Parse({"status", "--json"}, &inv), -1);
  EXPECT_EQ(inv.command, "status");
  EXPECT_TRUE(inv.json);
  Json::Value request;
  std::string error;
  // The status command has no package of its own kind: it becomes an ordinary query to the
  // platform, and it asks for an answer because the answer is all it has to print.
  ASSERT_TRUE(BuildRequest(inv, "tester", &request, &error)) << error;
  EXPECT_EQ(request["ReqType"].asString(), "Query");
  EXPECT_EQ(request["Receiver"].asString(), "Business_Platform");
  EXPECT_TRUE(request["NeedResponse"].asBool());
  // Only the presence of the keys is checked, since a query names what it asks for by its keys.
  for (const char* key : {"CurrentApp", "DisplayMode", "PrimaryScreen", "SecondaryScreen", "SmartVersion",
                          "Language", "MeetingStatus", "MeetingType", "shareType", "ProjectorStatus",
                          "ProjectorPushStatus", "ProjectorBroadStatus", "EBoardStatus", "ChromeAppStatus",
                          "ChromeAppType", "HomepageStatus", "QuentaPassStatus"})
    EXPECT_TRUE(request["Parameter"].isMember(key)) << key;
}

TEST(Status, SummaryReadsTheAnswer) {
  // The sample covers three cases that must read differently: a value, an empty value
  // (SmartVersion, "not reported") and a key missing from the answer (shareType, "not answered").
  // The size of a screen is computed from its edges: 3200 - 1920 = 1280 wide for the secondary
  // one.
  const std::string text = StatusText(
      J(R"({"CurrentApp":"MeetingApp","DisplayMode":"DoubleScreen","Language":"zh_CN","SmartVersion":"",
            "PrimaryScreen":{"Left":0,"Top":0,"Right":1920,"Bottom":1080,"DockSize":0},
            "SecondaryScreen":{"Left":1920,"Top":0,"Right":3200,"Bottom":720,"DockSize":0},
            "MeetingStatus":"InUse","ProjectorStatus":"Unknown"})"),
      "Business_Platform");
  for (const char* part : {"current app   MeetingApp", "display mode  DoubleScreen",
                           "primary 0,0 - 1920,1080 (1920x1080); secondary 1920,0 - 3200,720 (1280x720)",
                           "version       (not reported)", "language      zh_CN",
                           "  MeetingStatus         InUse", "  ProjectorStatus       Unknown",
                           "  shareType             (not answered)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // An answer without CurrentApp is a normal state with no application open, and the summary says
  // so instead of leaving the line blank.
  const std::string empty = StatusText(J("{}"), "Business_Platform");
  EXPECT_NE(empty.find("current app   (none: the business stack is empty)"), std::string::npos) << empty;
  EXPECT_NE(empty.find("screens       (none reported)"), std::string::npos) << empty;
}

TEST(Apps, TheCatalogueOfThePlugin) {
  const AppCatalog& catalog = AppCatalog::Instance();
  const Json::Value all = CatalogJson(catalog);
  ASSERT_EQ(all.size(), catalog.GetApps().size());
  // Compared with a fixed number as well, since the comparison with the catalogue itself would
  // also hold if an application were lost from it. Adding an application means changing this
  // number.
  ASSERT_EQ(all.size(), 12u);
  for (Json::ArrayIndex i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]["index"].asInt(), static_cast<int>(i)) << "declaration order";
    const AppInfo* app = catalog.FindApp(all[i]["name"].asString());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(all[i]["businessName"].asString(), app->businessName);
    EXPECT_EQ(all[i]["abilities"].size(), app->abilities.size());
    EXPECT_EQ(all[i]["events"].size(), app->events.size());
  }
  // Both the short and the business name lead to the same entry, but the start of a name does not:
  // "Chrome" is only good for a suggestion.
  EXPECT_EQ(CatalogEntry(catalog, "ChromeApp"), CatalogEntry(catalog, "Business_ChromeApp"));
  EXPECT_EQ(CatalogEntry(catalog, "Chrome"), nullptr);

  const std::string table = CatalogTable(catalog);
  // The literal includes the column widths, so a change of the table's layout fails here too.
  EXPECT_NE(table.find("7   ChromeApp         Business_ChromeApp                15      11"), std::string::npos) << table;
  const std::string chrome = AppText(*catalog.FindApp("ChromeApp"));
  EXPECT_NE(chrome.find("abilities (15)"), std::string::npos);
  EXPECT_NE(chrome.find("    StartShareLink        start casting a link"), std::string::npos) << chrome;
  EXPECT_NE(chrome.find(" link casting started"), std::string::npos) << chrome;
  EXPECT_NE(AppText(*catalog.FindApp("HealthChkApp")).find("abilities (0) none"), std::string::npos);

  Invocation inv;
  // The parser accepts any name; only RunApps looks it up in the catalogue and refuses it with 2.
  ASSERT_EQ(Parse({"apps", "NoSuchApp"}, &inv), -1);
  std::ostringstream out, err;
  EXPECT_EQ(RunApps(inv, out, err), 2);
  EXPECT_NE(err.str().find("NoSuchApp"), std::string::npos);
  // A misspelt name gets the nearest ones.
  ASSERT_EQ(Parse({"apps", "Chrome"}, &inv), -1);
  std::ostringstream out2, err2;
  EXPECT_EQ(RunApps(inv, out2, err2), 2);
  EXPECT_EQ(err2.str(), "dorrit-bus: no application \"Chrome\" in the catalogue (nearest: ChromeApp)\n");
}

TEST(CommandLine, TheNewCommandsParse) {
  struct Case {
    std::vector<std::string> words;
    const char* command;
  };
  // Between them the cases cover the short and the long spelling of the output option.
  for (const Case& c : {Case{{"record", "r.jsonl", "--duration", "2.5"}, "record"},
                        Case{{"chart", "r.jsonl", "-o", "c.html", "--platform", "Business_P"}, "chart"},
                        Case{{"scenario", "r.jsonl", "--output", "s.json"}, "scenario"},
                        Case{{"apps", "ChromeApp", "--json"}, "apps"},
                        Case{{"status"}, "status"}}) {
    // A new one for each case, so no value left by the case before can satisfy a check.
    Invocation inv;
    ASSERT_EQ(Parse(c.words, &inv), -1) << c.command;
    EXPECT_EQ(inv.command, c.command);
    if (inv.command == "record") {
      EXPECT_EQ(inv.duration, 2.5);
    }
    if (inv.command == "chart") {
      EXPECT_EQ(inv.output, "c.html");
      EXPECT_EQ(inv.platform, "Business_P");
    }
    if (inv.command == "scenario") {
      EXPECT_EQ(inv.output, "s.json");
    }
    if (inv.command == "apps") {
      EXPECT_EQ(inv.app, "ChromeApp");
    }
  }
  Invocation inv;
  // Recording needs a file to write to, and a duration below zero makes no sense; both are refused
  // by the parser before anything runs.
  EXPECT_EQ(Parse({"record"}, &inv), 2);
  EXPECT_EQ(Parse({"record", "x", "--duration", "-1"}, &inv), 2);
}

TEST(Chart, UnreadableRecordingExitsTwo) {
  Invocation inv;
  // Filled in by hand, as the parser has no part in this: whether the file can be read shows only
  // when the command runs.
  inv.command = "chart";
  inv.file = "/no/such/dir/recording.jsonl";
  std::ostringstream out, err;
  EXPECT_EQ(RunChart(inv, out, err), 2);
  inv.command = "scenario";
  EXPECT_EQ(RunScenario(inv, out, err), 2);
  EXPECT_NE(err.str().find("cannot read"), std::string::npos);
}

// chart and scenario of a file without one recorded package: exit 2 with
// what the file is, never "charted 0 packages".
TEST(Chart, AFileWithoutPackagesIsRefusedSayingWhatItIs) {
  dorrit_test::TempDir dir;
  // Valid JSON but a scenario, so the message can name the command that does take it instead of
  // only complaining about the lines.
  ASSERT_TRUE(dir.Write("scenario.json", "{\n  \"steps\": [{\"say\": \"x\"}]\n}\n"));
  ASSERT_TRUE(dir.Write("empty.jsonl", ""));
  ASSERT_TRUE(dir.Write("garbage.jsonl", "garbage\nmore garbage\n"));
  struct Case {
    std::string file;
    const char* reason;
  } cases[] = {{dir.File("scenario.json"), "is a scenario, not a recording (dorrit-bus play "},
               {dir.File("empty.jsonl"), "is empty: no recorded package"},
               {dir.File("garbage.jsonl"), "holds no recorded package: none of its 2 lines"},
               {dir.File(""), "is a folder, not a recording"}};
  for (const Case& c : cases) {
    for (const char* command : {"chart", "scenario"}) {
      Invocation inv;
      inv.command = command;
      inv.file = c.file;
      // Points into the temporary folder, so a command that wrongly went on would write its result
      // there and not into the working directory.
      inv.output = dir.File(std::string("out.") + command);
      std::ostringstream out, err;
      const int code = inv.command == "chart" ? RunChart(inv, out, err) : RunScenario(inv, out, err);
      EXPECT_EQ(code, 2) << command << " " << c.file;
      EXPECT_NE(err.str().find(c.reason), std::string::npos) << command << ": " << err.str();
      const std::string said = err.str();
      // The reason has to fit on one line, with no second message after it.
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(out.str().find("charted"), std::string::npos) << out.str();
    }
  }
}

}  // namespace
}  // namespace dorrit_bus
