// One self-reconnecting loopback TCP connection to the router. The processor
// uses only Send and Recv. Send and Recv are virtual so that tests can put a
// scripted channel under the processor.
//
// Threads: Send and Recv from any thread (the processor sends from its
// processing thread and from callers of the plugin's events; it takes what
// the channel receives through Deliver, on the context's workers). Socket
// completions are handled on the context's workers, connection attempts on
// the channel's connection threads. Nothing
// here throws; failures return false or an empty package and are logged.
#pragma once

#include "messages/Package.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TavrinBoard {

class ChannelHost;
class TransChannelPrivate;

// Builds the registration frame sent first on every connection; given to
// TransContext::Initialize. Called with null for each connection, on the
// channel's connection thread while its connection lock is held: it must not
// wait on the transport. A maker that throws is logged and counts as none.
using RegisterMaker = std::function<std::string(const char* name)>;

// One package as a channel received it: parsed once, stamped with the
// channel's number, and the byte length of its text (its weight in the
// queues' byte marks).
struct ReceivedPackage {
  Package package;
  size_t bytes = 0;
};

// Takes what a channel receives straight from the completion worker that
// received it: the hand-off of the processor (see TransChannel::Deliver).
class PacketSink {
 public:
  // The packages cut from one receive, in arrival order; the sink takes
  // them and empties the vector. On a completion worker, one receive at a
  // time per channel, with the channel's delivery lock held (Deliver waits
  // for it) and no other transport lock. False when the sink has no room
  // for more: the channel then starts no further receive until its
  // ResumeReceive, so TCP pushes back on the sender. Must not throw, and
  // must not block on anything but short locks.
  virtual bool TakePackages(std::vector<ReceivedPackage>* packages) = 0;

 protected:
  ~PacketSink() = default;
};

// The bounds of a channel's queues: received packages waiting to be taken,
// and bytes started for sending that the network has not taken yet; and the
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
  static constexpr size_t kSendHighBytes = 512u << 10;
  static constexpr size_t kSendLowBytes = 128u << 10;
};

class TransChannel {
 public:
  // Creates the implementation: a socket associated with the context's
  // engine (a failure is logged; the channel then never connects). Made by
  // TransContext::ConnectChannel; context null gives a channel with only its
  // receive queue (tests).
  TransChannel(ChannelHost* context, const std::atomic<bool>* stopFlag);
  // Closes the channel and joins its connection threads; while the context's
  // workers run, blocks up to 5 s for them to hand back its aborted
  // operations. Never on a worker or a connection thread.
  virtual ~TransChannel();
  TransChannel(const TransChannel&) = delete;
  TransChannel& operator=(const TransChannel&) = delete;

  // Starts one send of package.ToPacket() and returns without waiting for
  // the network; sends go out whole, in the order they were started. False
  // (logged) when it could not start: not connected, closed, no socket.
  virtual bool Send(const Package& package);
  // One send of frames, which must be the frames of packages in order
  // (each package.ToPacket(), made from a text already written), so several
  // answers go out in one write. A test double without an implementation
  // gets Send for each package unless it overrides this.
  virtual bool SendFrames(const std::vector<Package>& packages, const std::string& frames);
  // Blocks while more than ChannelBounds::kSendHighBytes wait to be sent,
  // until they are down to kSendLowBytes, the channel closes, Wake is
  // called or waitMs passed (kNoLimit: no limit). True when there is room.
  // At once (true) when the bytes are below the mark, and for a test double.
  // Never on a completion worker: they are the ones that drain the sends.
  virtual bool WaitSendRoom(int waitMs);
  // The next received package, with this channel's number as its channel
  // id; an empty (null) one when none came within 500 ms (at once without
  // an implementation). Blocks.
  virtual Package Recv();
  // Recv with its own wait: up to waitMs, or until a package, Wake or Close
  // when waitMs is kNoLimit. A test double without an implementation gets
  // its own Recv(). Blocks.
  static constexpr int kNoLimit = -1;
  static constexpr int kRecvWaitMs = 500;  // the wait of Recv
  virtual Package RecvWithin(int waitMs);
  // Ends the current (or the next) wait of Recv / RecvWithin with an empty
  // package, as if its time had passed, and a wait of WaitSendRoom: the
  // processor's stop uses it. Any thread; never blocks.
  virtual void Wake();

  // With a sink, what the channel receives goes straight to it on the
  // completion worker (packages queued before are handed over first); with
  // null, back into the channel's own queue for Recv. Setting null waits
  // until a delivery in progress has returned, so no worker calls the old
  // sink afterwards. False for a test double without an implementation:
  // its packages are only had through Recv. Host thread.
  virtual bool Deliver(PacketSink* sink);
  // The sink that reported no room has room again: the channel starts its
  // next receive. Any thread but a completion worker inside TakePackages.
  virtual void ResumeReceive();

  // The implementation, for the context and tests; null for a test double.
  TransChannelPrivate* Private() const { return d_.get(); }

 protected:
  TransChannel();  // no implementation: every operation fails (test doubles)

 private:
  std::unique_ptr<TransChannelPrivate> d_;
};

using TransChannelPtr = std::shared_ptr<TransChannel>;

}  // namespace TavrinBoard
