// The router's name policy: patterns, the rules a file holds, its mistakes,
// and the default it ships.
#include "tools/router/NamePolicy.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using dorrit_tools::MatchPattern;
using dorrit_tools::NamePolicy;

namespace {

// Each row is one call of MatchPattern with its two flags. The pattern must cover the whole text,
// so "Monitor*" fails on "XMonitor"; "*" may stand for nothing, while "?" needs exactly one
// character.
TEST(NamePolicy, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool paths, fold, match;
  } cases[] = {
      {"Business_Platform", "Business_Platform", false, false, true},
      {"Business_Platform", "Business_PlatformX", false, false, false},
      {"Business_Platform", "business_platform", false, false, false},
      {"Monitor*", "Monitor", false, false, true},
      {"Monitor*", "Monitor-bridge-123456", false, false, true},
      {"Monitor*", "XMonitor", false, false, false},
      {"*App", "Business_ChromeApp", false, false, true},
      {"Business_?", "Business_A", false, false, true},
      {"Business_?", "Business_AB", false, false, false},
      {"a*b*c", "aXXbYYc", false, false, true},
      {"a*b*c", "aXXbYY", false, false, false},
      {"/opt/dorrit/bin/*", "/opt/dorrit/bin/dorrit-host", true, false, true},
      {"/opt/dorrit/bin/*", "/opt/dorrit/bin-evil/dorrit-host", true, false, false},
      {"/opt/dorrit/bin/*", "/opt/dorrit/binary", true, false, false},
      {"C:/Dorrit/bin/*", "c:\\dorrit\\BIN\\dorrit-host.exe", true, true, true},
      {"C:/Dorrit/bin/*", "c:\\dorrit\\BIN\\dorrit-host.exe", true, false, false},
      {"C:\\Dorrit\\bin\\*", "C:/Dorrit/bin/x.exe", true, false, true},
      {"C:\\Dorrit\\bin\\*", "C:/Dorrit/bin/x.exe", false, false, false},
      {"*", "", false, false, true},
      {"?", "", false, false, false},
  };
  // The message shows pattern and text but not the flags, so rows that differ only in their flags
  // are told apart by the expected value.
  for (const auto& c : cases)
    EXPECT_EQ(MatchPattern(c.pattern, c.text, c.paths, c.fold), c.match)
        << c.pattern << " ~ " << c.text;
}

TEST(NamePolicy, RulesReserveNamesForTheirProgramsOnly) {
  // The text varies what the parser has to accept: both comment signs, keys in any case
  // ("Unlisted", "NAMES"), and lists split at "|" with the spaces around it dropped.
  const std::string text =
      "; comment\n"
      "# another\n"
      "[NamePolicy]\n"
      "Unlisted = open\n"
      "[Platform]\n"
      "names = Business_Platform\n"
      "programs = ${ROUTER_DIR}/dorrit-host | /opt/other/host\n"
      "[Spies]\n"
      "NAMES = Monitor* | Business_Secret\n"
      "programs = ${ROUTER_DIR}/*\n"
      "[Locked]\n"
      "names = Business_Nobody\n";
  NamePolicy policy;
  std::string error;
  // "/r/bin" takes the place of ${ROUTER_DIR} while parsing, so the stored rules hold full paths.
  // A failed parse ends the test here, before Rules()[0] is read.
  ASSERT_TRUE(NamePolicy::Parse(text, "/r/bin", &policy, &error)) << error;
  // Four sections give three rules, because [NamePolicy] holds the setting for unlisted names and
  // is no rule itself. Rules keep the order of the file.
  ASSERT_EQ(policy.Rules().size(), 3u);
  EXPECT_EQ(policy.Rules()[0].programs[0], "/r/bin/dorrit-host");

  struct Case {
    const char* name;
    const char* program;
    bool allowed;
  } cases[] = {
      {"Business_Platform", "/r/bin/dorrit-host", true},
      {"Business_Platform", "/opt/other/host", true},
      {"Business_Platform", "/r/bin/dorrit-bus", false},  // reserved for the host alone
      {"Business_Platform", "/home/eve/dorrit-host", false},
      {"Business_Platform", "", false},  // the peer's program is not known
      {"Monitor-123456", "/r/bin/dorrit-bus", true},
      {"Monitor-123456", "/usr/bin/python3", false},
      {"Business_Secret", "/r/bin/dorrit-bus", true},
      {"Business_Nobody", "/r/bin/dorrit-host", false},  // a rule without programs
      {"Business_ChromeApp", "/usr/bin/python3", true},  // unlisted: open
      {"Business_ChromeApp", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.Allows(c.name, c.program), c.allowed) << c.name << " from " << c.program;
  }
  EXPECT_TRUE(policy.Reserved("Business_Platform"));
  // The star in "Monitor*" also matches an empty rest, so the bare word is reserved too.
  EXPECT_TRUE(policy.Reserved("Monitor"));
  EXPECT_FALSE(policy.Reserved("Business_ChromeApp"));
  EXPECT_FALSE(policy.Reserved("business_platform"));  // names are exact: another name
  EXPECT_EQ(policy.Reason("Business_Nobody"), "reserved by [Locked] for no program");

  // Refused unlisted names: every name needs a rule.
  NamePolicy closed;
  ASSERT_TRUE(NamePolicy::Parse("[NamePolicy]\nunlisted = refused\n[Apps]\nnames = Business_*App\n"
                                "programs = /r/bin/*\n",
                                "/r/bin", &closed, &error))
      << error;
  EXPECT_TRUE(closed.Reserved("anything"));
  EXPECT_FALSE(closed.Allows("anything", "/r/bin/dorrit-bus"));
  EXPECT_TRUE(closed.Allows("Business_ChromeApp", "/r/bin/dorrit-bus"));
  EXPECT_FALSE(closed.Allows("Business_ChromeApp", "/tmp/x"));
}

TEST(NamePolicy, MistakesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[Platform]\nname = Business_Platform\n", "line 2: a rule has \"names\" and \"programs\""},
      {"[Platform]\nnames = X\nprograms = ${HOME}/*\n", "line 3: unknown variable ${HOME}"},
      {"[Platform]\nnames = X\nprograms = ${ROUTER_DIR/*\n", "line 3: unknown variable"},
      {"[Platform]\nprograms = /r/*\n", "line 1: the rule [Platform] names no names"},
      {"names = X\n", "line 1: \"names\" before any [SECTION]"},
      {"[NamePolicy]\nunlisted = maybe\n", "line 2: unlisted is open or refused"},
      {"[NamePolicy]\ndefault = open\n", "line 2: [NamePolicy] has only \"unlisted\""},
      {"[A]\nnames = X\n[A]\nnames = Y\n", "line 3: the rule [A] comes twice"},
      {"[A\n", "line 1: a section header is [NAME]"},
      {"[A]\njust words\n", "line 2: expected KEY = VALUE"},
  };
  for (const auto& c : cases) {
    // Policy and error are new for each case, so a message left by an earlier case cannot satisfy
    // a later one.
    NamePolicy policy;
    std::string error;
    EXPECT_FALSE(NamePolicy::Parse(c.text, "/r", &policy, &error)) << c.text;
    // rfind with position 0 can match only at the start, so this tests a prefix: the message may
    // go on after the expected text, but must begin with the line number.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

TEST(NamePolicy, TheShippedFileIsTheBuiltInDefault) {
  // Binary mode keeps the line ends as they are on disk; on Windows, text mode would turn CRLF
  // into LF and hide a difference from the built-in text.
  std::ifstream file(dorrit_test::SourceDir() + "/conf/NamePolicy.ini", std::ios::binary);
  ASSERT_TRUE(file);
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), NamePolicy::DefaultText());

  // The default rules are bound to the directory passed in, so the same program name in another
  // directory is refused a reserved name, while unlisted names stay open to every program.
  const NamePolicy policy = NamePolicy::Default("/opt/dorrit/bin");
  EXPECT_TRUE(policy.UnlistedOpen());
  EXPECT_TRUE(policy.Allows("Business_Platform", "/opt/dorrit/bin/dorrit-host"));
  EXPECT_TRUE(policy.Allows("Monitor-000001", "/opt/dorrit/bin/dorrit-bridge"));
  EXPECT_FALSE(policy.Allows("Business_Platform", "/home/eve/bin/dorrit-host"));
  EXPECT_FALSE(policy.Allows("Monitor-000001", "/usr/bin/python3"));
  // An unknown program, given as an empty path, fits no program pattern: it is refused reserved
  // names but may still take open ones, as the dorrit-bus name below shows.
  EXPECT_FALSE(policy.Allows("MonitorAnything", ""));
  EXPECT_TRUE(policy.Allows("Business_MeetingApp", "/home/eve/bin/anything"));
  EXPECT_TRUE(policy.Allows("dorrit-bus-123456", ""));
  // A Windows program under Wine beside a Windows router: paths compare as
  // Windows compares them.
  const NamePolicy windows = NamePolicy::Default("Z:\\opt\\Dorrit\\bin");
  // The drive letter and "Dorrit" differ in case from the directory given above, and the program
  // ends in ".exe"; the rule for the host must accept all of this.
  EXPECT_TRUE(windows.Allows("Business_Platform", "z:\\opt\\dorrit\\bin\\dorrit-host.exe"));
  EXPECT_FALSE(windows.Allows("Business_Platform", "Z:\\tmp\\dorrit-host.exe"));
}

}  // namespace

#include "tools/router/Identity.h"

namespace {

// CheckSender compares the package's sender with the name its connection holds, exactly and with
// case. An empty sender is stamped, and so is "All", but only on a Response; on a Request "All"
// counts as forged.
TEST(Identity, SenderAgainstTheHeldName) {
  using dorrit_tools::CheckSender;
  using dorrit_tools::SenderVerdict;
  struct Case {
    const char* sender;
    const char* msgType;
    const char* held;
    SenderVerdict verdict;
  } cases[] = {
      {"Business_A", "Request", "Business_A", SenderVerdict::kOwn},
      {"Business_A", "Response", "Business_A", SenderVerdict::kOwn},
      {"", "Request", "Business_A", SenderVerdict::kStamp},
      {"All", "Response", "Business_A", SenderVerdict::kStamp},  // a broadcast answered
      {"All", "Request", "Business_A", SenderVerdict::kForged},
      {"Business_B", "Request", "Business_A", SenderVerdict::kForged},
      {"business_a", "Request", "Business_A", SenderVerdict::kForged},
      {"Platform", "Response", "Business_A", SenderVerdict::kForged},  // the router's own
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckSender(c.sender, c.msgType, c.held), c.verdict) << c.sender << " " << c.msgType;

  Json::Value registration;
  registration["Sender"] = "Business_Platform";
  registration["Receiver"] = "Platform";
  registration["ReqType"] = "RegTrace";
  registration["Sequence"] = "SEQ000001";
  // The refusal goes back to the registration's sender and keeps its Sequence, by which the client
  // can pair it with its request. The reason passed in becomes ErrMsg unchanged.
  const Json::Value answer = dorrit_tools::RefusalAnswer(registration, "why");
  EXPECT_EQ(answer["MsgType"].asString(), "Response");
  EXPECT_EQ(answer["Sender"].asString(), "Platform");
  EXPECT_EQ(answer["Receiver"].asString(), "Business_Platform");
  EXPECT_EQ(answer["Sequence"].asString(), "SEQ000001");
  EXPECT_EQ(answer["Result"].asString(), "Failure");
  // The error code travels as a string, not as a number.
  EXPECT_EQ(answer["ErrCode"].asString(), "996");
  EXPECT_EQ(answer["ErrMsg"].asString(), "why");
}

}  // namespace
