// The hand-off queue's wake-ups and spin, and the channel's flow gate: the
// receive marks, park and resume (also racing each other), awaited answers,
// the taker's presence and the send room.
#include "framework/BlockingQueue.h"
#include "framework/FlowGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TavrinBoard;

namespace {

using Queue = BlockingQueue<int>;
constexpr auto kBound = std::chrono::seconds(20);  // for what should take microseconds

// Pop on another thread, bounded: a wait that never ends fails the test
// instead of hanging it (the queue is closed then, which ends the wait, and
// for a spin Wake does: both set the flag the spin polls).
struct PopResult {
  bool returned;  // within the bound
  bool got;       // what Pop answered
  int item;
};
PopResult PopWithin(Queue& queue, int waitMs, std::chrono::milliseconds bound = kBound) {
  int item = -1;
  auto pop = std::async(std::launch::async, [&] { return queue.Pop(&item, waitMs); });
  if (pop.wait_for(bound) != std::future_status::ready) {
    queue.Wake();
    queue.Close();
    pop.get();
    return {false, false, -1};
  }
  const bool got = pop.get();
  return {true, got, item};
}

// Wake ends one wait (the current one, or the next when nobody waits), as an
// auto-reset event; a Pop that does not wait (waitMs 0) or that finds an item
// leaves the wake for the next wait; Close ends every wait for good but
// leaves what is queued.
TEST(BlockingQueueTest, WakeEndsOneWaitAndCloseEndsThemAll) {
  Queue queue;
  queue.Wake();
  PopResult r = PopWithin(queue, Queue::kNoLimit);
  ASSERT_TRUE(r.returned) << "the earlier wake was lost";
  EXPECT_FALSE(r.got);

  {
    std::thread waker([&] { queue.Wake(); });
    r = PopWithin(queue, Queue::kNoLimit);  // woken, or the wake was first
    waker.join();
    ASSERT_TRUE(r.returned) << "a wake-up was skipped";
    EXPECT_FALSE(r.got);
  }

  queue.Wake();
  int item = -1;
  EXPECT_FALSE(queue.Pop(&item, 0));  // empty; the wake stays pending
  queue.Push(5, 1);
  EXPECT_TRUE(queue.Pop(&item, 0));
  EXPECT_EQ(item, 5);
  r = PopWithin(queue, Queue::kNoLimit);
  ASSERT_TRUE(r.returned) << "Pop(..., 0) or a Pop that found an item consumed the wake";
  EXPECT_FALSE(r.got);

  {
    std::thread producer([&] { queue.Push(7, 1); });
    r = PopWithin(queue, Queue::kNoLimit);
    producer.join();
    ASSERT_TRUE(r.returned);
    EXPECT_TRUE(r.got);
    EXPECT_EQ(r.item, 7);
  }

  queue.Push(8, 1);
  queue.Close();
  r = PopWithin(queue, Queue::kNoLimit);
  ASSERT_TRUE(r.returned);
  EXPECT_TRUE(r.got);
  EXPECT_EQ(r.item, 8);
  r = PopWithin(queue, Queue::kNoLimit);  // closed and empty: no wait
  ASSERT_TRUE(r.returned);
  EXPECT_FALSE(r.got);
}

// The weights come back with their items, in order.
TEST(BlockingQueueTest, ItemsAndWeightsComeBackInOrder) {
  Queue queue;
  std::vector<Queue::Entry> batch{{1, 10}, {2, 20}};
  queue.PushAll(&batch);
  EXPECT_TRUE(batch.empty());
  queue.Push(3, 30);
  EXPECT_EQ(queue.Bytes(), 60u);
  for (int expected = 1; expected <= 3; ++expected) {
    int item = 0;
    size_t weight = 0;
    ASSERT_TRUE(queue.Pop(&item, 0, &weight));
    EXPECT_EQ(item, expected);
    EXPECT_EQ(weight, static_cast<size_t>(expected) * 10);
  }
  EXPECT_EQ(queue.Bytes(), 0u);
}

// While items flow, a wait on the empty queue spins before it blocks; the
// spin is a fraction of a millisecond. A wait of 1 ms right after an item was
// taken must end in a small fraction of the bound, every time: a spin that
// ran for seconds (a unit slip) burns a core until the next item comes.
TEST(BlockingQueueTest, TheSpinOfAFlowingQueueIsShort) {
  Queue queue;
  for (int i = 0; i < 20; ++i) {
    queue.Push(i, 1);
    int item = -1;
    ASSERT_TRUE(queue.Pop(&item, 0));  // the queue is flowing now
    const PopResult r = PopWithin(queue, 1, std::chrono::seconds(5));
    ASSERT_TRUE(r.returned) << "a 1 ms wait on a flowing queue spun for more than 5 s";
    EXPECT_FALSE(r.got);
  }
}

// -------------------------------------------------------------------- gate

// Counts the resume actions; small marks.
class FlowGateTest : public ::testing::Test {
 protected:
  static FlowMarks Marks() {
    FlowMarks m;
    m.highItems = 4;
    m.highBytes = 100;
    m.lowItems = 1;
    m.lowBytes = 30;
    m.awaitItems = 8;
    m.awaitBytes = 200;
    m.sendHighBytes = 100;
    m.sendLowBytes = 20;
    return m;
  }
  void SetUp() override {
    gate_.OnResume([this] { ++resumes_; });
    gate_.SetTaker(true);
  }
  FlowGate gate_{Marks()};
  std::atomic<int> resumes_{0};
};

// Each step is one call on the gate; after it the gate's answer (for
// ReceiveOn), its parked flag and the resumes so far are checked.
TEST_F(FlowGateTest, PausesAtAHighMarkAndResumesOnceAtBothLowMarks) {
  enum Op { kQueued, kTaken, kReceiveOn, kAwait, kAwaitDone, kNoTaker, kTaker, kClose };
  struct Step {
    Op op;
    size_t items;
    size_t bytes;
    bool receiveOn;  // ReceiveOn's answer (kReceiveOn only)
    bool parked;
    int resumes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"below the marks the receive goes on",
       {{kQueued, 3, 90, false, false, 0}, {kReceiveOn, 0, 0, true, false, 0}}},
      {"items mark: parked, resumed once when down to both low marks",
       {{kQueued, 4, 4, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0},
        {kTaken, 2, 2, false, true, 0},  // 2 items left: above the low mark
        {kTaken, 1, 1, false, false, 1},
        {kTaken, 1, 1, false, false, 1},  // nothing parked: no second resume
        {kReceiveOn, 0, 0, true, false, 1}}},
      {"bytes mark: the low bytes hold the resume",
       {{kQueued, 2, 100, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0},
        {kTaken, 1, 10, false, true, 0},  // 1 item, but 90 bytes
        {kTaken, 0, 60, false, false, 1}}},
      {"a resume before its pause is not lost: the room came back first",
       {{kQueued, 4, 4, false, false, 0},
        {kTaken, 4, 4, false, false, 0},
        {kReceiveOn, 0, 0, true, false, 0}}},
      {"an awaited answer opens a paused gate up to the await marks",
       {{kQueued, 4, 4, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0},
        {kAwait, 0, 0, false, false, 1},
        {kQueued, 3, 3, false, false, 1},
        {kReceiveOn, 0, 0, true, false, 1},
        {kQueued, 1, 1, false, false, 1},  // 8 items: the await mark
        {kReceiveOn, 0, 0, false, true, 1},
        {kAwaitDone, 0, 0, false, true, 1},
        {kTaken, 7, 7, false, false, 2}}},
      {"an answer no longer awaited: the pause holds again",
       {{kAwait, 0, 0, false, false, 0},
        {kQueued, 5, 5, false, false, 0},
        {kReceiveOn, 0, 0, true, false, 0},
        {kAwaitDone, 0, 0, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0}}},
      {"no taker: parked until one comes",
       {{kNoTaker, 0, 0, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0},
        {kTaker, 0, 0, false, false, 1}}},
      {"closed: parked for good",
       {{kQueued, 4, 4, false, false, 0},
        {kReceiveOn, 0, 0, false, true, 0},
        {kClose, 0, 0, false, true, 0},
        {kTaken, 4, 4, false, true, 0},
        {kReceiveOn, 0, 0, false, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGate gate(Marks());
    int resumes = 0;
    gate.OnResume([&] { ++resumes; });
    gate.SetTaker(true);
    int index = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE("step " + std::to_string(++index));
      bool answer = false;
      switch (s.op) {
        case kQueued: gate.Queued(s.items, s.bytes); break;
        case kTaken: gate.Taken(s.items, s.bytes); break;
        case kReceiveOn: answer = gate.ReceiveOn(); break;
        case kAwait: gate.Await(true); break;
        case kAwaitDone: gate.Await(false); break;
        case kNoTaker: gate.SetTaker(false); break;
        case kTaker: gate.SetTaker(true); break;
        case kClose: gate.Close(); break;
      }
      if (s.op == kReceiveOn) {
        EXPECT_EQ(answer, s.receiveOn);
      }
      EXPECT_EQ(gate.Parked(), s.parked);
      EXPECT_EQ(resumes, s.resumes);
    }
  }
}

// A channel and its taker racing: the channel queues one item per receive
// and asks the gate; the taker takes them as they come. Every park is
// followed by exactly one resume (never two receives outstanding), and the
// channel never stays parked while the taker has room.
TEST_F(FlowGateTest, ParkAndResumeNeverCross) {
  constexpr int kItems = 20000;
  FlowGate gate(Marks());
  std::mutex mutex;
  std::condition_variable changed;
  bool receiving = true;  // a receive is outstanding
  int doubleResumes = 0;
  int queued = 0;
  gate.OnResume([&] {
    std::lock_guard<std::mutex> lock(mutex);
    if (receiving) ++doubleResumes;
    receiving = true;
    changed.notify_all();
  });
  gate.SetTaker(true);

  std::atomic<bool> stalled{false};
  std::thread channel([&] {
    for (int i = 0; i < kItems; ++i) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, kBound, [&] { return receiving; })) {
          stalled = true;
          return;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        receiving = false;  // the receive completed: none outstanding
      }
      gate.Queued(1, 1);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++queued;
        changed.notify_all();
      }
      if (gate.ReceiveOn()) {
        std::lock_guard<std::mutex> lock(mutex);
        receiving = true;  // the next receive starts
      }  // else parked: the resume starts it, on the taker's thread
    }
  });
  int taken = 0;
  while (taken < kItems && !stalled) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, kBound, [&] { return queued > taken || stalled; })) {
        stalled = true;
        break;
      }
    }
    ++taken;
    gate.Taken(1, 1);
  }
  channel.join();
  EXPECT_FALSE(stalled) << "taken " << taken << " of " << kItems;
  EXPECT_EQ(doubleResumes, 0);
}

// The send room: no wait at or below the high mark; above it the wait ends
// once the bytes are down to the low mark, or at Wake or Close.
TEST_F(FlowGateTest, TheSendRoomWaitsFromTheHighToTheLowMark) {
  EXPECT_TRUE(gate_.WaitSendRoom(FlowGate::kNoLimit));
  gate_.SendStarted(100);
  EXPECT_TRUE(gate_.WaitSendRoom(FlowGate::kNoLimit));  // at the mark: room
  gate_.SendStarted(50);
  EXPECT_FALSE(gate_.WaitSendRoom(0));

  auto drained = std::async(std::launch::async, [&] { return gate_.WaitSendRoom(FlowGate::kNoLimit); });
  gate_.SendDone(10);  // 140 left: above the high mark, whether the wait began or not
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate_.SendDone(120);  // 20 left: the low mark
  ASSERT_EQ(drained.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(drained.get());
  EXPECT_EQ(gate_.SendPending(), 20u);

  gate_.SendStarted(200);
  auto woken = std::async(std::launch::async, [&] { return gate_.WaitSendRoom(FlowGate::kNoLimit); });
  gate_.Wake();
  ASSERT_EQ(woken.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(woken.get());

  auto closed = std::async(std::launch::async, [&] { return gate_.WaitSendRoom(FlowGate::kNoLimit); });
  gate_.Close();
  ASSERT_EQ(closed.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(closed.get());
  EXPECT_FALSE(gate_.WaitSendRoom(FlowGate::kNoLimit));  // closed: no wait
}

}  // namespace
