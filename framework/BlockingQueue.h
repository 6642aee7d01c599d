// The queue that hands items from thread to thread in the transport and the
// processor: first in, first out, with high-water marks that tell the
// producer to stop feeding it, and a wait that spins briefly before it
// blocks while items are flowing.
//
// Bounds: Push and PushAll always take what they are given (the producer
// holds it already) and report whether the queue is still below both
// high-water marks (items and bytes). Once a push reports false, the queue
// is paused: the producer must stop taking in more (a channel starts no
// further receive) until the room callback runs. The callback runs once per
// pause, on the thread whose Pop brought the queue down to both low-water
// marks, with no lock of the queue held. So the queue holds at most one
// producer step beyond its marks.
//
// Wake-ups: a wait that finds the queue empty spins first (up to kSpin,
// polling a counter, no kernel call) when the previous item was taken less
// than kFlowWindow ago; otherwise, and after the spin, it blocks on the
// condition variable. A producer signals only when a consumer blocks, so
// under load neither side enters the kernel for the hand-off, and an idle
// queue costs no wake-up at all. Windows: the system's slim lock and
// condition variable (os/Sync.h).
//
// Any thread may push, pop, wake or close. Nothing here throws except the
// allocation of a queued item. Destroy the queue only when no thread uses it.
#pragma once

#include "os/Sync.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace TavrinBoard {

struct QueueLimits {
  size_t highItems;  // pause at this many items...
  size_t highBytes;  // ...or this many bytes (the weights given to Push)
  size_t lowItems;   // resume once at or below this many items...
  size_t lowBytes;   // ...and this many bytes
};

template <class T>
class BlockingQueue {
 public:
  static constexpr int kNoLimit = -1;
  // How long an empty queue is spun on, and how recent the last item must
  // be for the spin to be worth it: longer than one round trip of a query
  // through the router on this kind of machine, so that a client asking one
  // question after another finds the consumer still awake.
  static constexpr std::chrono::microseconds kSpin{200};
  static constexpr std::chrono::milliseconds kFlowWindow{2};

  struct Entry {
    T item;
    size_t weight;
  };

  explicit BlockingQueue(QueueLimits limits) : limits_(limits) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // The room callback (see above). Set before the queue is used.
  void OnRoom(std::function<void()> callback) { onRoom_ = std::move(callback); }

  // Appends item; weight counts against the byte mark. False once the queue
  // is at a high-water mark: the queue is paused then.
  bool Push(T item, size_t weight) {
    std::unique_lock<os::Mutex> lock(lock_);
    items_.push_back(Entry{std::move(item), weight});
    bytes_ += weight;
    return Pushed(lock);
  }
  // Appends every entry of batch in order, with one wake-up, and empties it.
  // An empty batch changes nothing and reports the current room.
  bool PushAll(std::vector<Entry>* batch) {
    std::unique_lock<os::Mutex> lock(lock_);
    for (Entry& entry : *batch) {
      bytes_ += entry.weight;
      items_.push_back(std::move(entry));
    }
    batch->clear();
    return Pushed(lock);
  }

  // Takes the oldest item into *out. When the queue is empty, waits up to
  // waitMs (kNoLimit: without a limit; 0: not at all) for one. False when
  // none came: the time passed, Wake was called, or the queue is closed and
  // empty. Wake's signal is consumed by the wait it ends (or by the next
  // one when nobody waits), as with an auto-reset event.
  bool Pop(T* out, int waitMs) {
    if (waitMs != 0 && count_.load(std::memory_order_acquire) == 0 && Flowing()) Spin();
    std::unique_lock<os::Mutex> lock(lock_);
    if (items_.empty() && !closed_) {
      auto ready = [this] { return woken_ || closed_ || !items_.empty(); };
      ++waiters_;
      if (waitMs < 0) {
        event_.wait(lock, ready);
      } else if (waitMs > 0) {
        event_.wait_for(lock, std::chrono::milliseconds(waitMs), ready);
      }
      --waiters_;
      Consumed();
    }
    if (items_.empty()) return false;
    *out = std::move(items_.front().item);
    bytes_ -= items_.front().weight;
    items_.pop_front();
    count_.store(items_.size(), std::memory_order_release);
    if (items_.empty()) Consumed();  // a stale signal would wake the next wait for nothing
    bool resume = false;
    if (paused_ && items_.size() <= limits_.lowItems && bytes_ <= limits_.lowBytes) {
      paused_ = false;
      resume = true;
    }
    lock.unlock();
    lastTaken_.store(Now(), std::memory_order_relaxed);
    if (resume && onRoom_) onRoom_();
    return true;
  }

  // True when the oldest item satisfies pred (called under the lock; it
  // must not touch the queue); false when the queue is empty.
  template <class Pred>
  bool FrontIs(Pred pred) {
    std::lock_guard<os::Mutex> lock(lock_);
    return !items_.empty() && pred(items_.front().item);
  }

  // Ends the current wait of Pop, or the next one, with false.
  void Wake() {
    {
      std::lock_guard<os::Mutex> lock(lock_);
      woken_ = true;
      wakeFlag_.store(true, std::memory_order_release);
    }
    event_.notify_all();
  }
  // From now on Pop never waits; what is queued can still be taken.
  void Close() {
    {
      std::lock_guard<os::Mutex> lock(lock_);
      closed_ = true;
      wakeFlag_.store(true, std::memory_order_release);
    }
    event_.notify_all();
  }
  // Drops every item (the pause stays as it is).
  void Clear() {
    std::lock_guard<os::Mutex> lock(lock_);
    items_.clear();
    bytes_ = 0;
    count_.store(0, std::memory_order_release);
  }

  size_t Size() const {
    std::lock_guard<os::Mutex> lock(lock_);
    return items_.size();
  }
  size_t Bytes() const {
    std::lock_guard<os::Mutex> lock(lock_);
    return bytes_;
  }
  bool Paused() const {
    std::lock_guard<os::Mutex> lock(lock_);
    return paused_;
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
  // Polls the item count for up to kSpin; returns early on an item, a wake
  // or the close.
  void Spin() const {
    const int64_t until = Now() + kSpin.count();
    for (int i = 0;; ++i) {
      if (count_.load(std::memory_order_acquire) != 0 ||
          wakeFlag_.load(std::memory_order_acquire)) {
        return;
      }
      os::CpuRelax();
      if ((i & 63) == 63 && Now() >= until) return;
    }
  }
  // The wake signal was used up (under the lock).
  void Consumed() {
    woken_ = false;
    wakeFlag_.store(closed_, std::memory_order_release);
  }
  // After items were added, under the lock: signals a blocked consumer and
  // reports the room.
  bool Pushed(std::unique_lock<os::Mutex>& lock) {
    count_.store(items_.size(), std::memory_order_release);
    if (items_.size() >= limits_.highItems || bytes_ >= limits_.highBytes) paused_ = true;
    const bool room = !paused_;
    const bool signal = waiters_ > 0;
    lock.unlock();
    if (signal) event_.notify_one();
    return room;
  }

  const QueueLimits limits_;
  std::function<void()> onRoom_;
  mutable os::Mutex lock_;
  os::CondVar event_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  int waiters_ = 0;
  bool woken_ = false;
  bool closed_ = false;
  bool paused_ = false;
  // Readable without the lock, for the spin; on a cache line of their own,
  // so that the spinning reader does not take the lock's line from the
  // producer.
  alignas(64) std::atomic<size_t> count_{0};
  std::atomic<bool> wakeFlag_{false};
  alignas(64) char pad_[1] = {};
  std::atomic<int64_t> lastTaken_{0};
};

}  // namespace TavrinBoard
