// dorrit-bus names and the --as check against the real dorrit-router, with
// raw clients holding the names.
#include "BusWire.h"
#include "NamesCommand.h"

#include "router/RawClient.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace dorrit_bus {
namespace {

using dorrit_test::BesideTestExecutable;
using dorrit_test::ChildProcess;
using dorrit_test::RawClient;

// Runs the real router and dorrit-bus as child processes and checks what the names command prints
// and when --as is refused. The fixture starts a router, learns its address from its output and
// registers a raw client as Business_Held, which the tests then know as connection 1. Run() starts
// one dorrit-bus command against that router and hands back its exit code and merged output as an
// Outcome. Between steps the tests wait for lines of the router or the watch, so that one change
// has been handled before the next is made. The unit tests at the end need no process and feed
// lists straight to the lookup, the table and the change lines.
struct Outcome {
  int code = -1;
  std::vector<std::string> lines;  // standard output and error
  std::string Text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

class BusNamesTest : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so suites can run side by side; the real address is
  // known only once the router prints it. Waiting for the registration as well means a test starts
  // with the name already held.
  void SetUp() override {
    ASSERT_TRUE(router_.Start(BesideTestExecutable("dorrit-router"),
                              {"--listen", "tcp://127.0.0.1:0", "--watch-stdin"}));
    std::string line;
    ASSERT_TRUE(router_.WaitLine("listening on tcp://", &line));
    address_ = line.substr(line.find("tcp://"));
    holder_ = std::make_unique<RawClient>();
    ASSERT_TRUE(holder_->Connect(address_));
    holder_->Register("Business_Held");
    ASSERT_TRUE(router_.WaitLine("registered as [Business_Held]"));
  }

  // The router was started with --watch-stdin and ends on this line. Its exit code must be 0, so a
  // router that crashed during a test fails that test here; starting from -1 keeps a failed wait
  // from looking like success.
  void TearDown() override {
    router_.WriteInput("quit\n");
    int code = -1;
    EXPECT_TRUE(router_.Wait(&code));
    EXPECT_EQ(code, 0);
  }

  // Puts --router and the address in front, so callers give only what follows. If the program
  // cannot start, the Outcome keeps code -1 and no lines, which fails the callers' checks of the
  // code.
  Outcome Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--router", address_});
    ChildProcess bus(ChildProcess::Stderr::kMerge);
    Outcome o;
    if (!bus.Start(BesideTestExecutable("dorrit-bus"), args)) return o;
    EXPECT_TRUE(bus.Wait(&o.code, std::chrono::seconds(40))) << "dorrit-bus did not end";
    o.lines = bus.Lines();
    return o;
  }

  // Members are destroyed in reverse order, so the raw client goes before the router it is
  // connected to.
  ChildProcess router_;
  std::string address_;
  std::unique_ptr<RawClient> holder_;
};

TEST_F(BusNamesTest, ListsWhoIsOnTheBus) {
  // Nobody holds the receiver's name, yet the package counts as one that came in from the holder.
  // The wait makes sure the router has counted it before the list is asked for.
  holder_->SendPackage(dorrit_test::MakeRequest("Business_Held", "Nobody", "Event", "SEQ1"));
  ASSERT_TRUE(router_.WaitLine("no connection named [Nobody]"));

  const Outcome json = Run({"names", "--json"});
  ASSERT_EQ(json.code, 0) << json.Text();
  Json::Value list;
  // Standard error is merged into the text, so parsing it whole also shows that nothing was
  // printed beside the JSON.
  ASSERT_TRUE(ParseJson(json.Text(), &list, nullptr)) << json.Text();
  ASSERT_EQ(list.size(), 1u) << json.Text();  // not the asking connection
  EXPECT_EQ(list[0]["Name"].asString(), "Business_Held");
  // Two packages: the registration from SetUp and the event to Nobody.
  EXPECT_EQ(list[0]["PackagesIn"].asInt(), 2);

  const Outcome table = Run({"names"});
  ASSERT_EQ(table.code, 0) << table.Text();
  ASSERT_EQ(table.lines.size(), 2u) << table.Text();
  // rfind with position 0 looks only at the start of the line, so 0 means the line begins with
  // this text.
  EXPECT_EQ(table.lines[0].rfind("NAME", 0), 0u);
  EXPECT_EQ(table.lines[1].rfind("Business_Held  ", 0), 0u) << table.lines[1];
  EXPECT_NE(table.lines[1].find(" ago "), std::string::npos) << table.lines[1];

  // Without the wait the router could still list the name. An empty list is no error: the command
  // exits with 0 and says so in words.
  holder_->Close();
  ASSERT_TRUE(router_.WaitLine("[Business_Held] closed"));
  const Outcome empty = Run({"names"});
  ASSERT_EQ(empty.code, 0);
  EXPECT_NE(empty.Text().find("no other connection"), std::string::npos) << empty.Text();
}

TEST_F(BusNamesTest, AsRefusesANameOnTheBusUnlessForced) {
  // One command of each sending kind. The state report is for Held, whose bus name is
  // Business_Held, so --as agrees with it and the refusal can come only from the name being held.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"event", "Reset"}, {"query", "Language"},
        {"state", "Held", "start"}}) {
    std::vector<std::string> args{"--as", "Business_Held"};
    args.insert(args.end(), command.begin(), command.end());
    const Outcome o = Run(args);
    EXPECT_EQ(o.code, 2) << o.Text();
    ASSERT_EQ(o.lines.size(), 1u) << o.Text();
    EXPECT_NE(o.lines[0].find("Business_Held is already on the bus (connection 1 "),
              std::string::npos)
        << o.lines[0];
  }
  // A refused command must leave the holder alone, so the router may not have logged a takeover by
  // now.
  EXPECT_EQ(router_.Count("takes over"), 0);
  // A report goes under its application's own name: a held one is refused
  // without --as too, and --as cannot name another.
  const Outcome held = Run({"state", "Held", "stop"});
  EXPECT_EQ(held.code, 2) << held.Text();
  EXPECT_NE(held.Text().find("Business_Held is already on the bus"), std::string::npos) << held.Text();
  const Outcome other = Run({"--as", "Business_Held", "state", "ChromeApp", "start"});
  EXPECT_EQ(other.code, 2) << other.Text();
  EXPECT_NE(other.Text().find("state reports under the application's own name, Business_ChromeApp"),
            std::string::npos)
      << other.Text();

  // A free name is used as given; --force takes a held one over, and the
  // holder gets it back when the command ends.
  EXPECT_EQ(Run({"--as", "Business_Free", "event", "Reset", "--to", "Business_Held"}).code, 0);
  // The holder sees the free name as Sender, so --as reaches the package itself and not just the
  // registration.
  EXPECT_TRUE(holder_->WaitFor([](const Json::Value& v) {
    return v["Sender"].asString() == "Business_Free";
  }));
  // The holder does not register again: the router itself returns the name to connection 1 once
  // the forced command's connection ends.
  const Outcome forced = Run({"--as", "Business_Held", "--force", "event", "Reset", "--to", "All"});
  EXPECT_EQ(forced.code, 0) << forced.Text();
  EXPECT_TRUE(router_.WaitLine("takes over [Business_Held] from connection 1"));
  EXPECT_TRUE(router_.WaitLine("connection 1 gets [Business_Held] back"));
}

// names --watch follows the router's notices: a name that comes, one that
// renames itself, one taken over and given back, one that comes and goes at
// once (too quick for any list asked now and then), one that leaves; each
// line as the router tells it, in order.
TEST_F(BusNamesTest, WatchFollowsNamesAsTheRouterTellsThem) {
  ChildProcess watch(ChildProcess::Stderr::kMerge);
  ASSERT_TRUE(watch.Start(BesideTestExecutable("dorrit-bus"), {"--router", address_, "names", "--watch"}));
  ASSERT_TRUE(watch.WaitLine("watching the names at tcp://")) << watch.Output();
  // Collects the beginnings of the lines in the order they must appear; the whole list is compared
  // at the end. A name held before the watch began is shown first, as if it had just come.
  std::vector<std::string> expected = {"+ Business_Held (connection 1 from "};
  ASSERT_TRUE(watch.WaitLine(expected.back())) << watch.Output();

  RawClient a;
  ASSERT_TRUE(a.Connect(address_));
  a.Register("Business_Comer");
  expected.push_back("+ Business_Comer (connection ");
  ASSERT_TRUE(watch.WaitLine(expected.back())) << watch.Output();
  // A second registration on the same connection renames it, which gives two lines: the old name
  // leaves, then the new one comes.
  a.Register("Business_Renamed");
  expected.push_back("- Business_Comer (connection ");
  expected.push_back("+ Business_Renamed (connection ");
  ASSERT_TRUE(watch.WaitLine(expected.back())) << watch.Output();

  auto taker = std::make_unique<RawClient>();
  ASSERT_TRUE(taker->Connect(address_));
  taker->Register("Business_Held");
  expected.push_back("~ Business_Held (connection ");
  ASSERT_TRUE(watch.WaitLine("; held before by connection 1 from ")) << watch.Output();
  taker->Close();
  expected.push_back("~ Business_Held (connection 1 from ");
  // Only the router is waited for here; the watch's own line for the return is checked in the
  // comparison below.
  ASSERT_TRUE(router_.WaitLine("connection 1 gets [Business_Held] back"));

  RawClient brief;
  ASSERT_TRUE(brief.Connect(address_));
  brief.Register("Business_Brief");
  // Closing before the router has registered the name could leave nothing to report.
  ASSERT_TRUE(router_.WaitLine("registered as [Business_Brief]"));
  brief.Close();
  expected.push_back("+ Business_Brief (connection ");
  expected.push_back("- Business_Brief (connection ");
  ASSERT_TRUE(watch.WaitLine(expected.back())) << watch.Output();

  a.Close();
  expected.push_back("- Business_Renamed (connection ");
  ASSERT_TRUE(watch.WaitLine(expected.back())) << watch.Output();

  std::vector<std::string> seen;
  // Keeps the lines about names and drops the heading, which has no word beginning with Business_.
  for (const std::string& line : watch.Lines())
    if (line.find(" Business_") != std::string::npos) seen.push_back(line);
  // Equal sizes rule out extra and lost lines, and must hold before the loop and the fixed indexes
  // 4 and 5 below are used.
  ASSERT_EQ(seen.size(), expected.size()) << watch.Output();
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(seen[i].find("  " + expected[i]), std::string::npos)
        << "line " << i << ": " << seen[i] << "\n" << watch.Output();
  // The lines of a name that changed hands say both ends.
  EXPECT_NE(seen[4].find("; held before by connection 1 from 127.0.0.1:"), std::string::npos) << seen[4];
  EXPECT_NE(seen[5].find("; held before by connection "), std::string::npos) << seen[5];

  // The watch is still following the names, so it is ended from outside, and its exit code is not
  // judged.
  watch.Terminate();
  int code = -1;
  EXPECT_TRUE(watch.Wait(&code));
}

TEST(BusNamesUnitTest, TableAndLookup) {
  Json::Value list;
  ASSERT_TRUE(ParseJson(R"([{"Name":"Business_Platform","Connection":3,"Peer":"127.0.0.1:4000",
      "Since":"2026-01-02T03:04:05.678Z","SinceUs":1767323045678000,"PackagesIn":12,
      "PackagesOut":7}])", &list, nullptr));
  ASSERT_NE(FindName(list, "Business_Platform"), nullptr);
  EXPECT_EQ(FindName(list, "Business_Other"), nullptr);
  // A null value, as when no list was received, is searched like an empty list.
  EXPECT_EQ(FindName(Json::Value(), "Business_Platform"), nullptr);
  // The second argument is the present time in microseconds: 125000000 after SinceUs is 125
  // seconds, shown as 2m05s.
  const std::string table = NamesTable(list, 1767323045678000 + 125000000);
  EXPECT_NE(table.find("Business_Platform  2026-01-02 03:04:05.678  2m05s ago"), std::string::npos)
      << table;
  EXPECT_NE(table.find("      12         7  3 (127.0.0.1:4000)"), std::string::npos) << table;
}

// Names and peers are the registering side's own text: an escape sequence
// in one reaches the terminal escaped, in the table and in the watch's lines.
TEST(BusNamesUnitTest, ControlBytesOfANameAreShownEscaped) {
  // Comparing the empty list with the full one makes the name come, and the other way round makes
  // it leave, so both kinds of line are covered: one table and two lines make three texts.
  Json::Value before(Json::arrayValue);
  Json::Value list(Json::arrayValue);
  Json::Value entry;
  // Sequences a terminal would obey: the first sets the window title, the second clears the
  // screen.
  entry["Name"] = "Business_\x1b]0;owned\x07\x1b[2J";
  entry["Connection"] = 4;
  entry["Peer"] = "127.0.0.1:4001\r\n";
  entry["Since"] = "2026-01-02T03:04:05.678Z";
  list.append(entry);
  std::vector<std::string> shown = {NamesTable(list, 0)};
  for (const auto& line : NameChanges(before, list)) shown.push_back(line);
  for (const auto& line : NameChanges(list, before)) shown.push_back(line);
  ASSERT_EQ(shown.size(), 3u);
  for (const auto& text : shown) {
    // A line feed is not among the forbidden bytes, because the table uses it between its own
    // rows; the peer's one is checked by its escaped form below.
    for (char c : text) EXPECT_FALSE(c == '\x1b' || c == '\x07' || c == '\r') << text;
    EXPECT_NE(text.find("Business_\\x1B]0;owned\\x07\\x1B[2J"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.1:4001\\r\\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dorrit_bus
