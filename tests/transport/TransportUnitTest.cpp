// Channel addresses and the worker count, as tables.
#include "framework/BlockingQueue.h"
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
  // The whole address text as given to the parser. It is also the message of each check, so a
  // failing row names itself.
  std::string text;
  // In the rows below 1 goes with a tcp address, 2 with a sock path and 0 with a text that is
  // refused.
  int kind;
  // The host for kind 1 and the path for kind 2. It is empty when the text is refused, so a partly
  // read address must not leak out.
  std::string first;
  // The port, kept as text ("8080"), not as a number. It is empty for kinds 2 and 0.
  std::string second;
};

class ParseAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddressTest, YieldsTriple) {
  const AddressCase& c = GetParam();
  ChannelAddress a = ParseAddress(c.text);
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

// Leading blanks and line breaks are skipped and the word ends at the next white space or at the
// end of the file. A missing file, an empty one and one with white space alone give the same empty
// result, so a caller can't tell them apart.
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
    // Each case gets its own file name, so the null case really finds no file and no case reads
    // what another one wrote.
    std::string name = "addr" + std::to_string(i++);
    if (c.content) {
      ASSERT_TRUE(dir.Write(name, c.content));
    }
    EXPECT_EQ(ReadAddressFile(dir.File(name)), c.word) << (c.content ? c.content : "(missing)");
  }
}

// A stop signal that records the sleeps asked of it and can act on them.
class ScriptedStop : public StopWait {
 public:
  bool Stopped() const override { return stopped_; }
  // Returns without waiting, which keeps these tests fast. The sleep is recorded before the
  // callback runs, so the callback receives its 1-based number, and stopped_ is read after it, so
  // a callback that sets the flag makes this same sleep return false.
  bool Sleep(int milliseconds) const override {
    sleeps_.push_back(milliseconds);
    if (onSleep_) onSleep_(static_cast<int>(sleeps_.size()));
    return !stopped_;
  }
  // Mutable because Sleep is const in the interface. There is no lock, so the object fits a
  // resolver that sleeps on the test's own thread.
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
  // A good address on the first read must cost no delay.
  EXPECT_TRUE(stop.sleeps_.empty());
}

TEST(ResolveAddressFileTest, RereadsEvery500msUntilTheFileHoldsAnAddress) {
  dorrit_test::TempDir dir;
  const std::string path = dir.File("router.addr");
  ASSERT_TRUE(dir.Write("router.addr", "tcp://127.0.0."));  // still being written
  ScriptedStop stop;
  // The cut address is still there after sleep 1, sleep 2 leaves a sock address, which must not be
  // followed, and sleep 3 leaves the tcp address that the next read returns. That makes three
  // sleeps in all.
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
  // The file never appears, so the stop during the fourth sleep is what ends the loop. A fifth
  // recorded sleep would mean that the stop was noticed too late.
  stop.onSleep_ = [&](int n) {
    if (n == 4) stop.stopped_ = true;
  };
  ChannelAddress a = ResolveAddressFile(dir.File("missing.addr"), stop);
  EXPECT_EQ(a.kind, 0);
  EXPECT_EQ(a.first, "");
  EXPECT_EQ(stop.sleeps_.size(), 4u);

  // With the stop set beforehand the call must return without sleeping even once.
  ScriptedStop already;
  already.stopped_ = true;
  EXPECT_EQ(ResolveAddressFile(dir.File("missing.addr"), already).kind, 0);
  EXPECT_TRUE(already.sleeps_.empty());
}

// ------------------------------------------------------------ worker count

TEST(WorkerCountTest, TwoBelowFourProcessorsElseHalf) {
  // Half is rounded down, so 5 gives 2 and 7 gives 3, and 2 is the floor, which also covers a
  // processor count of 0.
  const std::vector<std::pair<int, int>> cases = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2},
                                                  {6, 3}, {7, 3}, {8, 4}, {16, 8}, {0, 2}};
  for (auto [processors, workers] : cases) {
    EXPECT_EQ(WorkerCountFor(processors), workers) << processors << " processors";
  }
}

// ------------------------------------------------------------ blocking queue

// The marks: a push that reaches either high-water mark reports no room and
// pauses the queue; the room callback runs once, when pops have brought it
// down to both low-water marks; items keep their order throughout.
TEST(BlockingQueueTest, PausesAtTheHighMarksAndCallsBackOnceAtTheLowMarks) {
  struct Case {
    const char* name;
    std::vector<size_t> weights;  // pushed one by one
    size_t pausedAfter;           // the push (1-based) that first reports no room
    size_t resumedAtSize;         // items left when the callback runs
  };
  // In order: high items 4, high bytes 100, low items 1, low bytes 30. In the "bytes" case 60 + 50
  // = 110 passes 100 at push 2, and popping both leaves one item of 1 byte. In the last case 100
  // bytes are reached at push 4; with one item left there are still 40 bytes, above 30, so the
  // callback waits for the empty queue.
  const QueueLimits limits{4, 100, 1, 30};
  const Case cases[] = {
      {"items", {1, 1, 1, 1, 1, 1}, 4, 1},
      {"bytes", {60, 50, 1}, 2, 1},
      {"low bytes hold the resume", {10, 10, 40, 40}, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingQueue<int> queue(limits);
    int calls = 0;
    size_t sizeAtCall = 0;
    queue.OnRoom([&] {
      ++calls;
      sizeAtCall = queue.Size();
    });
    size_t firstFull = 0;
    for (size_t i = 0; i < c.weights.size(); ++i) {
      // A push that reports no room has still queued its item: the result asks the producer to
      // stop, it does not refuse. The "bytes" case depends on this, since its third item is the
      // one left when the callback runs.
      const bool room = queue.Push(static_cast<int>(i), c.weights[i]);
      if (!room && firstFull == 0) firstFull = i + 1;
      if (firstFull) {
        EXPECT_FALSE(room) << "push " << i + 1 << " while paused";
      }
    }
    EXPECT_EQ(firstFull, c.pausedAfter);
    EXPECT_TRUE(queue.Paused());
    int item = -1;
    // A limit of 0 makes Pop return false at once on an empty queue, which ends the loop.
    for (int expected = 0; queue.Pop(&item, 0); ++expected) EXPECT_EQ(item, expected);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sizeAtCall, c.resumedAtSize);
    EXPECT_FALSE(queue.Paused());
    EXPECT_TRUE(queue.Push(9, 1));  // room again
  }
}

// Wake ends one wait (the current one, or the next when nobody waits), as an
// auto-reset event; Close ends every wait for good but leaves what is queued.
TEST(BlockingQueueTest, WakeEndsOneWaitAndCloseEndsThemAll) {
  BlockingQueue<int> queue({8, 1000, 2, 100});
  int item = 0;
  // Nobody is waiting yet, so this wake has to be remembered; if it were lost, the unlimited Pop
  // below would hang.
  queue.Wake();
  EXPECT_FALSE(queue.Pop(&item, BlockingQueue<int>::kNoLimit));  // the earlier wake
  std::thread waker([&] { queue.Wake(); });
  EXPECT_FALSE(queue.Pop(&item, BlockingQueue<int>::kNoLimit));  // woken, or the wake was first
  waker.join();

  // The earlier wakes must be used up by now, as one left over could end this Pop before the item
  // arrives.
  std::thread producer([&] { queue.Push(7, 1); });
  EXPECT_TRUE(queue.Pop(&item, BlockingQueue<int>::kNoLimit));
  EXPECT_EQ(item, 7);
  producer.join();

  // Queued before the close, so the first Pop after it must still deliver 8 and the second one
  // returns false.
  queue.Push(8, 1);
  queue.Close();
  EXPECT_TRUE(queue.Pop(&item, BlockingQueue<int>::kNoLimit));
  EXPECT_EQ(item, 8);
  EXPECT_FALSE(queue.Pop(&item, BlockingQueue<int>::kNoLimit));  // closed and empty: no wait
}

}  // namespace
