// Channel addresses and the worker count, as tables.
#include "framework/ChannelAddress.h"
#include "framework/StopWait.h"
#include "framework/TransContext.h"
#include "framework/TransContextPrivate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

using namespace TavrinBoard;

namespace {

// ---------------------------------------------------------------- addresses

struct AddressCase {
  std::string text;
  int kind;
  // The host for kind 1, the path for kind 2, empty for kind 0.
  std::string first;
  // The port, kept as text and not as a number; empty for kinds 0 and 2.
  std::string second;
};

// Empty on purpose: it only ties the parameter type to the table below, and each row runs as its
// own test.
class ParseAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddressTest, YieldsTriple) {
  const AddressCase& c = GetParam();
  ChannelAddress a = ParseAddress(c.text);
  // The rows carry no names, so each check prints the address text to tell which one failed.
  EXPECT_EQ(a.kind, c.kind) << c.text;
  EXPECT_EQ(a.first, c.first) << c.text;
  EXPECT_EQ(a.second, c.second) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseAddressTest,
    ::testing::Values(
        AddressCase{"tcp://127.0.0.1:8080", 1, "127.0.0.1", "8080"},
        AddressCase{"tcp://0.0.0.0:1", 1, "0.0.0.0", "1"},
        AddressCase{"tcp://1.0.0.1:65535", 1, "1.0.0.1", "65535"},
        AddressCase{"tcp://255.255.255.254:80", 1, "255.255.255.254", "80"},
        AddressCase{"tcp://10.20.30.40:9", 1, "10.20.30.40", "9"},
        AddressCase{"tcp://0.1.1.1:80", 0, "", ""},         // first part 0
        AddressCase{"tcp://1.1.1.255:80", 0, "", ""},       // fourth part 255
        AddressCase{"tcp://1.1.1.0:80", 0, "", ""},         // fourth part 0
        AddressCase{"tcp://1.256.1.1:80", 0, "", ""},       // second part 256
        AddressCase{"tcp://1.1.256.1:80", 0, "", ""},       // third part 256
        AddressCase{"tcp://256.1.1.1:80", 0, "", ""},
        AddressCase{"tcp://127.0.0.1:0", 0, "", ""},        // port 0
        AddressCase{"tcp://127.0.0.1:65536", 0, "", ""},    // port too big
        AddressCase{"tcp://127.0.0.1:123456", 0, "", ""},
        AddressCase{"tcp://127.0.0.1:080", 0, "", ""},      // leading zeros
        AddressCase{"tcp://127.00.0.1:80", 0, "", ""},
        AddressCase{"tcp://01.0.0.1:80", 0, "", ""},
        AddressCase{"tcp://0.0.0.00:80", 0, "", ""},
        AddressCase{"TCP://127.0.0.1:80", 0, "", ""},       // upper-case scheme
        AddressCase{"tcp://127.0.0.1:80 ", 0, "", ""},      // trailing text
        AddressCase{" tcp://127.0.0.1:80", 0, "", ""},      // leading text
        AddressCase{"tcp://127.0.0.1:8080x", 0, "", ""},
        AddressCase{"tcp://127.0.0.1:-1", 0, "", ""},
        AddressCase{"tcp://127.0.0.1", 0, "", ""},
        AddressCase{"tcp://127.0.0.1:", 0, "", ""},
        AddressCase{"tcp://:80", 0, "", ""},
        AddressCase{"tcp://1.2.3:80", 0, "", ""},
        AddressCase{"tcp://1.2.3.4.5:80", 0, "", ""},
        AddressCase{"tcp://1..2.3:80", 0, "", ""},
        AddressCase{"tcp://a.b.c.d:80", 0, "", ""},
        AddressCase{"tcp://localhost:80", 0, "", ""},
        AddressCase{"sock:///run/router.addr", 2, "/run/router.addr", ""},
        AddressCase{"sock://C:\\dorrit\\router.txt", 2, "C:\\dorrit\\router.txt", ""},
        AddressCase{"sock://", 2, "", ""},
        AddressCase{"sock://a\nb", 0, "", ""},
        AddressCase{"sock://ab\r", 0, "", ""},
        AddressCase{"SOCK://x", 0, "", ""},
        AddressCase{"udp://1.2.3.4:5", 0, "", ""},
        AddressCase{"", 0, "", ""}));

TEST(ReadAddressFileTest, FirstWordOrEmpty) {
  dorrit_test::TempDir dir;
  struct Case {
    const char* content;  // null: no file
    std::string word;
  };
  const std::vector<Case> cases = {
      {nullptr, ""},
      {"", ""},
      {" \t\r\n", ""},
      {"tcp://127.0.0.1:9000\n", "tcp://127.0.0.1:9000"},
      {"  \n\ttcp://127.0.0.1:9000\r\n", "tcp://127.0.0.1:9000"},
      {"first second\n", "first"},
      {"tcp://127.0.0.1:9000", "tcp://127.0.0.1:9000"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each row gets a file name of its own, and the counter moves on even when nothing is written,
    // so the null row cannot find a file left by another row.
    std::string name = "addr" + std::to_string(i++);
    if (c.content) {
      ASSERT_TRUE(dir.Write(name, c.content));
    }
    // A missing file, an empty one and one of blanks alone all read as "", so the result does not
    // tell them apart.
    EXPECT_EQ(ReadAddressFile(dir.File(name)), c.word) << (c.content ? c.content : "(missing)");
  }
}

// A stop signal that records the sleeps asked of it and can act on them.
class ScriptedStop : public StopWait {
 public:
  bool Stopped() const override { return stopped_; }
  // Returns without waiting, so the tests run at full speed. The order matters: the call is
  // recorded, then the hook runs, and the flag is read last, so a stop set inside the hook already
  // makes this same call return false.
  bool Sleep(int milliseconds) const override {
    sleeps_.push_back(milliseconds);
    // The count includes the current call, so the first sleep passes 1. The check is needed
    // because calling an empty std::function throws.
    if (onSleep_) onSleep_(static_cast<int>(sleeps_.size()));
    return !stopped_;
  }
  // Mutable because Sleep is const and still has to record; holds the requested milliseconds in
  // call order.
  mutable std::vector<int> sleeps_;
  mutable bool stopped_ = false;
  std::function<void(int)> onSleep_;
};

TEST(ResolveAddressFileTest, ReturnsTheTcpAddressAtOnce) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("router.addr", "tcp://127.0.0.1:9000\n"));
  ScriptedStop stop;
  ChannelAddress a = ResolveAddressFile(dir.File("router.addr"), stop);
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.first, "127.0.0.1");
  EXPECT_EQ(a.second, "9000");
  // No sleep recorded means the file was read before the first wait.
  EXPECT_TRUE(stop.sleeps_.empty());
}

TEST(ResolveAddressFileTest, RereadsEvery500msUntilTheFileHoldsAnAddress) {
  dorrit_test::TempDir dir;
  const std::string path = dir.File("router.addr");
  ASSERT_TRUE(dir.Write("router.addr", "tcp://127.0.0."));  // still being written
  ScriptedStop stop;
  // Sleep 1 leaves the cut-off text in place, sleep 2 swaps in a sock address, which parses as
  // kind 2 but does not end the wait, and sleep 3 writes the tcp address that does. Hence exactly
  // three sleeps of 500.
  stop.onSleep_ = [&](int n) {
    if (n == 2) dir.Write("router.addr", "sock://elsewhere\n");  // not a tcp address
    if (n == 3) dir.Write("router.addr", "tcp://127.0.0.1:4321\n");
  };
  ChannelAddress a = ResolveAddressFile(path, stop);
  EXPECT_EQ(a.kind, 1);
  EXPECT_EQ(a.second, "4321");
  EXPECT_EQ(stop.sleeps_, (std::vector<int>{500, 500, 500}));
}

TEST(ResolveAddressFileTest, EndsWithKindZeroOnceStopped) {
  dorrit_test::TempDir dir;
  ScriptedStop stop;
  // Sleeps 1 to 3 return true and the fourth returns false; the count of 4 below shows that no
  // further sleep follows the stop.
  stop.onSleep_ = [&](int n) {
    if (n == 4) stop.stopped_ = true;
  };
  ChannelAddress a = ResolveAddressFile(dir.File("missing.addr"), stop);
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.first, "");
  EXPECT_EQ(stop.sleeps_.size(), 4u);

  // With the stop set beforehand and no file to find, the call must end without sleeping even
  // once.
  ScriptedStop already;
  already.stopped_ = true;
  EXPECT_EQ(ResolveAddressFile(dir.File("missing.addr"), already).kind, 0);
  EXPECT_TRUE(already.sleeps_.empty());
}

// ------------------------------------------------------------ worker count

TEST(WorkerCountTest, TwoBelowFourProcessorsElseHalf) {
  // Half the processors, rounded down, but at least 2: 7 gives 3, while 5 gives 2 and 0 is lifted
  // to 2.
  const std::vector<std::pair<int, int>> cases = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2},
                                                  {6, 3}, {7, 3}, {8, 4}, {16, 8}, {0, 2}};
  for (auto [processors, workers] : cases) {
    EXPECT_EQ(WorkerCountFor(processors), workers) << processors << " processors";
  }
}

}  // namespace
