// The flow of one channel in one place: whether the channel may start its
// next receive (the taker's receive marks, pause and resume), and whether a
// sender may go on (the send marks, the send room). One lock guards all of it.
//
// Receive side. The taker of what the channel receives (the processor)
// counts what it keeps waiting: Queued(items, bytes) before the items can be
// taken, Taken(items, bytes) once they were. The gate pauses when the load
// reaches a high mark (items or bytes) and opens again once it is down to
// both low marks. After every delivery, and before the first receive of a
// connection, the channel asks ReceiveOn(): true, start the receive; false,
// the receive is parked. The park and the resume are decided under the same
// lock, so they cannot cross: either the room came back before ReceiveOn
// (which then answers true), or the resume action runs for the parked
// receive: exactly once per park, on the thread whose call opened the gate
// (Taken, Await, SetTaker), after the gate's lock was released.
//
// Awaited answers. While the taker awaits answers to its own requests
// (Await(true) once per awaited request, Await(false) once it was answered or
// given up), a paused gate still lets receives go on, up to the await marks,
// so that an answer that arrives behind a flood of requests is read and not
// left waiting in the network until its time-out. Past the await marks the
// gate parks as before: the memory stays bounded.
//
// Without a taker (SetTaker(false), also before the first SetTaker(true))
// every receive parks; SetTaker(true) resumes a parked one.
//
// Send side. SendStarted/SendDone count the bytes handed to the network and
// not yet taken by it. WaitSendRoom blocks while more than the send high
// mark wait, until they are down to the send low mark, Wake or Close is
// called, or the time passed.
//
// Close: from then on every receive parks, no resume action runs and
// WaitSendRoom does not wait. Any thread may call anything; nothing blocks
// but WaitSendRoom, nothing throws but the resume action (its caller's to
// catch) and the allocation of the action itself.
#pragma once

#include "os/Sync.h"
#include "os/ThreadSafety.h"

#include <cstddef>
#include <functional>

namespace TavrinBoard {

// The bounds of a channel: the taker's queue of received packages, the
// bytes started for sending that the network has not taken yet, and the
// system's buffers of its socket. Everything that waits in front of the
// processing thread (these and the router's) is work it must get through
// before it answers a package that comes next: the buffers are set small
// instead of the system's default, which on Linux grows to several MiB
// (tens of thousands of queries, seconds of work for a slow host).
struct ChannelBounds {
  static constexpr int kSocketSendBytes = 64 << 10;
  static constexpr int kSocketReceiveBytes = 64 << 10;
  static constexpr size_t kQueueHighItems = 1024;
  static constexpr size_t kQueueHighBytes = 4u << 20;
  static constexpr size_t kQueueLowItems = 256;
  static constexpr size_t kQueueLowBytes = 1u << 20;
  // While an answer is awaited: room for what the router and the sockets
  // hold in front of it (the router's high-water mark and two socket
  // buffers are well below this).
  static constexpr size_t kAwaitItems = kQueueHighItems + 4096;
  static constexpr size_t kAwaitBytes = kQueueHighBytes + (4u << 20);
  static constexpr size_t kSendHighBytes = 512u << 10;
  static constexpr size_t kSendLowBytes = 128u << 10;
};

struct FlowMarks {
  size_t highItems = ChannelBounds::kQueueHighItems;  // pause at this many items...
  size_t highBytes = ChannelBounds::kQueueHighBytes;  // ...or this many bytes
  size_t lowItems = ChannelBounds::kQueueLowItems;    // open at or below this many items...
  size_t lowBytes = ChannelBounds::kQueueLowBytes;    // ...and this many bytes
  size_t awaitItems = ChannelBounds::kAwaitItems;     // paused, but an answer awaited: go on
  size_t awaitBytes = ChannelBounds::kAwaitBytes;     // below these
  size_t sendHighBytes = ChannelBounds::kSendHighBytes;
  size_t sendLowBytes = ChannelBounds::kSendLowBytes;
};

class FlowGate {
 public:
  static constexpr int kNoLimit = -1;

  explicit FlowGate(const FlowMarks& marks = FlowMarks());
  FlowGate(const FlowGate&) = delete;
  FlowGate& operator=(const FlowGate&) = delete;

  // What starts the parked receive again. Set once, before the gate is used.
  void OnResume(std::function<void()> action);

  // The taker's load (see above). Taken never goes below zero.
  void Queued(size_t items, size_t bytes) EXCLUDES(lock_);
  void Taken(size_t items, size_t bytes) EXCLUDES(lock_);
  // After a delivery: true, receive on; false, the receive is parked.
  bool ReceiveOn() EXCLUDES(lock_);
  void SetTaker(bool present) EXCLUDES(lock_);
  void Await(bool awaiting) EXCLUDES(lock_);
  // The receive is parked (no receive outstanding, waiting for room).
  bool Parked() const EXCLUDES(lock_);
  // The gate is at its high marks and not yet down to the low ones.
  bool Paused() const EXCLUDES(lock_);
  size_t QueuedItems() const EXCLUDES(lock_);

  void SendStarted(size_t bytes) EXCLUDES(lock_);
  void SendDone(size_t bytes) EXCLUDES(lock_);
  size_t SendPending() const EXCLUDES(lock_);
  // At or below the send high mark: WaitSendRoom would not wait now.
  bool HasSendRoom() const EXCLUDES(lock_);
  // True when there is room (at once while at or below the high mark);
  // waitMs kNoLimit: no limit. Never on the thread that completes the sends.
  bool WaitSendRoom(int waitMs) EXCLUDES(lock_);
  // Ends the current WaitSendRoom (or the next one) with the room as it is.
  void Wake() EXCLUDES(lock_);
  void Close() EXCLUDES(lock_);
  // Close, then wait until no resume action runs any more: after it the
  // action's owner may go. Never from inside the resume action.
  void Detach() EXCLUDES(lock_);
  bool Closed() const EXCLUDES(lock_);

 private:
  using Lock = os::Lockable<os::Mutex>;
  // The receive may not go on now.
  bool BlockedLocked() const REQUIRES(lock_);
  // A parked receive may go on now: unparks it (the caller runs the action).
  bool UnparkLocked() REQUIRES(lock_);
  void Resume();

  const FlowMarks marks_;
  std::function<void()> onResume_;
  mutable Lock lock_;
  os::CondVar sendRoom_;
  os::CondVar resumed_;  // the last running resume action returned
  size_t items_ GUARDED_BY(lock_) = 0;
  size_t bytes_ GUARDED_BY(lock_) = 0;
  int awaiting_ GUARDED_BY(lock_) = 0;
  bool paused_ GUARDED_BY(lock_) = false;
  bool parked_ GUARDED_BY(lock_) = false;
  bool taker_ GUARDED_BY(lock_) = false;
  bool closed_ GUARDED_BY(lock_) = false;
  int resuming_ GUARDED_BY(lock_) = 0;  // resume actions running
  size_t sendPending_ GUARDED_BY(lock_) = 0;
  int sendWaiters_ GUARDED_BY(lock_) = 0;
  bool sendWoken_ GUARDED_BY(lock_) = false;
};

}  // namespace TavrinBoard
