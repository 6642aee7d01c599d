// The queue that hands items from thread to thread in the processor: first
// in, first out, each item with a weight (its bytes) that Pop gives back, and
// a wait that spins briefly before it blocks while items are flowing. How
// much may wait here is not the queue's to decide: the channel's FlowGate
// holds the marks.
//
// Wake-ups: a wait that finds the queue empty spins first (up to kSpin,
// polling a counter) when the previous item was taken less than kFlowWindow
// ago; otherwise, and after the spin, it blocks on the condition variable.
// Past its first kSpinAlone the spin yields the processor at each poll:
// the threads that make the next item (the peer, the router, the channel's
// worker) are often woken on this very processor, and a spin that kept it
// would hold them off until it ends. A producer signals only when a consumer blocks, so
// under load neither side enters the kernel for the hand-off, and an idle
// queue costs no wake-up at all. Windows: the system's slim lock and
// condition variable (os/Sync.h).
//
// Any thread may push, pop, wake or close. Nothing here throws except the
// allocation of a queued item. Destroy the queue only when no thread uses it.
#pragma once

#include "os/Sync.h"
#include "os/ThreadSafety.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace TavrinBoard {

template <class T>
class BlockingQueue {
  using Lock = os::Lockable<os::Mutex>;

 public:
  static constexpr int kNoLimit = -1;
  // How long an empty queue is spun on, and how recent the last item must
  // be for the spin to be worth it: longer than one round trip of a query
  // through the router on this kind of machine, so that a client asking one
  // question after another finds the consumer still awake.
  static constexpr std::chrono::microseconds kSpin{200};
  static constexpr std::chrono::microseconds kSpinAlone{10};
  static constexpr std::chrono::milliseconds kFlowWindow{2};

  struct Entry {
    T item;
    size_t weight;
  };

  BlockingQueue() = default;
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Appends item with its weight.
  void Push(T item, size_t weight) EXCLUDES(lock_) {
    bool signal;
    {
      os::LockGuard<Lock> lock(lock_);
      items_.push_back(Entry{std::move(item), weight});
      bytes_ += weight;
      signal = Pushed();
    }
    if (signal) event_.notify_one();
  }
  // Appends every entry of batch in order, with one wake-up, and empties it.
  void PushAll(std::vector<Entry>* batch) EXCLUDES(lock_) {
    bool signal;
    {
      os::LockGuard<Lock> lock(lock_);
      for (Entry& entry : *batch) {
        bytes_ += entry.weight;
        items_.push_back(std::move(entry));
      }
      batch->clear();
      signal = Pushed();
    }
    if (signal) event_.notify_one();
  }

  // Takes the oldest item into *out (and its weight into *weight when not
  // null). When the queue is empty, waits up to waitMs (kNoLimit: without a
  // limit; 0: not at all) for one. False when none came: the time passed,
  // Wake was called, or the queue is closed and empty. Wake's signal is
  // consumed only by the wait it ends, or by the next wait when nobody waits
  // (as with an auto-reset event): a Pop that finds an item, and a Pop with
  // waitMs 0, leave it pending.
  bool Pop(T* out, int waitMs, size_t* weight = nullptr) EXCLUDES(lock_) {
    if (waitMs != 0 && count_.load(std::memory_order_acquire) == 0 && Flowing()) Spin();
    os::UniqueLock<Lock> lock(lock_);
    if (items_.empty() && !closed_ && waitMs != 0) {
      auto ready = [this]() REQUIRES(lock_) { return woken_ || closed_ || !items_.empty(); };
      ++waiters_;
      if (waitMs < 0) {
        event_.wait(lock.Native(), ready);
      } else {
        event_.wait_for(lock.Native(), std::chrono::milliseconds(waitMs), ready);
      }
      --waiters_;
      if (items_.empty() && woken_) Consumed();  // this wait is the one it ended
    }
    if (items_.empty()) return false;
    *out = std::move(items_.front().item);
    if (weight) *weight = items_.front().weight;
    bytes_ -= items_.front().weight;
    items_.pop_front();
    count_.store(items_.size(), std::memory_order_release);
    lock.Unlock();
    lastTaken_.store(Now(), std::memory_order_relaxed);
    return true;
  }

  // True when the oldest item satisfies pred (called under the lock; it
  // must not touch the queue); false when the queue is empty.
  template <class Pred>
  bool FrontIs(Pred pred) EXCLUDES(lock_) {
    os::LockGuard<Lock> lock(lock_);
    return !items_.empty() && pred(items_.front().item);
  }

  // Ends the current wait of Pop, or the next one, with false.
  void Wake() EXCLUDES(lock_) {
    {
      os::LockGuard<Lock> lock(lock_);
      woken_ = true;
      wakeFlag_.store(true, std::memory_order_release);
    }
    event_.notify_all();
  }
  // From now on Pop never waits; what is queued can still be taken.
  void Close() EXCLUDES(lock_) {
    {
      os::LockGuard<Lock> lock(lock_);
      closed_ = true;
      wakeFlag_.store(true, std::memory_order_release);
    }
    event_.notify_all();
  }
  // Drops every item.
  void Clear() EXCLUDES(lock_) {
    os::LockGuard<Lock> lock(lock_);
    items_.clear();
    bytes_ = 0;
    count_.store(0, std::memory_order_release);
  }

  size_t Size() const EXCLUDES(lock_) {
    os::LockGuard<Lock> lock(lock_);
    return items_.size();
  }
  size_t Bytes() const EXCLUDES(lock_) {
    os::LockGuard<Lock> lock(lock_);
    return bytes_;
  }

 private:
  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Flowing() const {
    return Now() - lastTaken_.load(std::memory_order_relaxed) <
           std::chrono::duration_cast<std::chrono::microseconds>(kFlowWindow).count();
  }
  // Polls the item count for up to kSpin, yielding the processor between
  // polls after kSpinAlone; returns early on an item, a wake or the close.
  void Spin() const {
    const int64_t start = Now();
    const int64_t alone = start + kSpinAlone.count();
    const int64_t until = start + kSpin.count();
    bool yielding = false;
    for (int i = 0;; ++i) {
      if (count_.load(std::memory_order_acquire) != 0 ||
          wakeFlag_.load(std::memory_order_acquire)) {
        return;
      }
      if (yielding) {
        std::this_thread::yield();
        if (Now() >= until) return;
      } else {
        os::CpuRelax();
        if ((i & 63) == 63) {
          const int64_t now = Now();
          if (now >= until) return;
          yielding = now >= alone;
        }
      }
    }
  }
  // The wake signal was used up.
  void Consumed() REQUIRES(lock_) {
    woken_ = false;
    wakeFlag_.store(closed_, std::memory_order_release);
  }
  // After items were added: true when a blocked consumer needs the signal.
  bool Pushed() REQUIRES(lock_) {
    count_.store(items_.size(), std::memory_order_release);
    return waiters_ > 0;
  }

  mutable Lock lock_;
  os::CondVar event_;
  std::deque<Entry> items_ GUARDED_BY(lock_);
  size_t bytes_ GUARDED_BY(lock_) = 0;
  int waiters_ GUARDED_BY(lock_) = 0;
  bool woken_ GUARDED_BY(lock_) = false;
  bool closed_ GUARDED_BY(lock_) = false;
  // Readable without the lock, for the spin; on a cache line of their own,
  // so that the spinning reader does not take the lock's line from the
  // producer.
  alignas(64) std::atomic<size_t> count_{0};
  std::atomic<bool> wakeFlag_{false};
  alignas(64) char pad_[1] = {};
  std::atomic<int64_t> lastTaken_{0};
};

}  // namespace TavrinBoard
