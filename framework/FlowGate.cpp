#include "framework/FlowGate.h"

#include <chrono>
#include <utility>

namespace TavrinBoard {

FlowGate::FlowGate(const FlowMarks& marks) : marks_(marks) {}

void FlowGate::OnResume(std::function<void()> action) { onResume_ = std::move(action); }

bool FlowGate::BlockedLocked() const {
  if (closed_ || !taker_) return true;
  if (!paused_) return false;
  // Paused: only an awaited answer keeps the receive going, up to its marks.
  return awaiting_ <= 0 || items_ >= marks_.awaitItems || bytes_ >= marks_.awaitBytes;
}

bool FlowGate::UnparkLocked() {
  if (!parked_ || BlockedLocked()) return false;
  parked_ = false;
  ++resuming_;
  return true;
}

void FlowGate::Resume() {
  struct Done {
    FlowGate* gate;
    ~Done() {
      bool last;
      {
        os::LockGuard<Lock> lock(gate->lock_);
        last = --gate->resuming_ == 0;
      }
      if (last) gate->resumed_.notify_all();
    }
  } done{this};
  if (onResume_) onResume_();
}

void FlowGate::Queued(size_t items, size_t bytes) {
  os::LockGuard<Lock> lock(lock_);
  items_ += items;
  bytes_ += bytes;
  if (items_ >= marks_.highItems || bytes_ >= marks_.highBytes) paused_ = true;
}

void FlowGate::Taken(size_t items, size_t bytes) {
  bool resume;
  {
    os::LockGuard<Lock> lock(lock_);
    items_ -= items < items_ ? items : items_;
    bytes_ -= bytes < bytes_ ? bytes : bytes_;
    if (paused_ && items_ <= marks_.lowItems && bytes_ <= marks_.lowBytes) paused_ = false;
    resume = UnparkLocked();
  }
  if (resume) Resume();
}

bool FlowGate::ReceiveOn() {
  os::LockGuard<Lock> lock(lock_);
  if (BlockedLocked()) {
    parked_ = true;
    return false;
  }
  return true;
}

void FlowGate::SetTaker(bool present) {
  bool resume;
  {
    os::LockGuard<Lock> lock(lock_);
    taker_ = present;
    resume = UnparkLocked();
  }
  if (resume) Resume();
}

void FlowGate::Await(bool awaiting) {
  bool resume;
  {
    os::LockGuard<Lock> lock(lock_);
    awaiting_ += awaiting ? 1 : -1;
    if (awaiting_ < 0) awaiting_ = 0;
    resume = UnparkLocked();
  }
  if (resume) Resume();
}

bool FlowGate::Parked() const {
  os::LockGuard<Lock> lock(lock_);
  return parked_;
}

bool FlowGate::Paused() const {
  os::LockGuard<Lock> lock(lock_);
  return paused_;
}

size_t FlowGate::QueuedItems() const {
  os::LockGuard<Lock> lock(lock_);
  return items_;
}

void FlowGate::SendStarted(size_t bytes) {
  os::LockGuard<Lock> lock(lock_);
  sendPending_ += bytes;
}

void FlowGate::SendDone(size_t bytes) {
  bool signal;
  {
    os::LockGuard<Lock> lock(lock_);
    sendPending_ -= bytes < sendPending_ ? bytes : sendPending_;
    signal = sendWaiters_ > 0 && sendPending_ <= marks_.sendLowBytes;
  }
  if (signal) sendRoom_.notify_all();
}

size_t FlowGate::SendPending() const {
  os::LockGuard<Lock> lock(lock_);
  return sendPending_;
}

bool FlowGate::HasSendRoom() const {
  os::LockGuard<Lock> lock(lock_);
  return sendPending_ <= marks_.sendHighBytes;
}

bool FlowGate::WaitSendRoom(int waitMs) {
  os::UniqueLock<Lock> lock(lock_);
  if (sendPending_ <= marks_.sendHighBytes) return true;
  if (closed_) return false;
  auto ready = [this]() REQUIRES(lock_) {
    return sendPending_ <= marks_.sendLowBytes || sendWoken_ || closed_;
  };
  ++sendWaiters_;
  if (waitMs < 0) {
    sendRoom_.wait(lock.Native(), ready);
  } else {
    sendRoom_.wait_for(lock.Native(), std::chrono::milliseconds(waitMs), ready);
  }
  --sendWaiters_;
  sendWoken_ = false;
  return sendPending_ <= marks_.sendLowBytes;
}

void FlowGate::Wake() {
  {
    os::LockGuard<Lock> lock(lock_);
    sendWoken_ = true;
  }
  sendRoom_.notify_all();
}

void FlowGate::Close() {
  {
    os::LockGuard<Lock> lock(lock_);
    closed_ = true;
  }
  sendRoom_.notify_all();
}

void FlowGate::Detach() {
  os::UniqueLock<Lock> lock(lock_);
  closed_ = true;
  resumed_.wait(lock.Native(), [this]() REQUIRES(lock_) { return resuming_ == 0; });
  lock.Unlock();
  sendRoom_.notify_all();
}

bool FlowGate::Closed() const {
  os::LockGuard<Lock> lock(lock_);
  return closed_;
}

}  // namespace TavrinBoard
