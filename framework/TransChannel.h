// One self-reconnecting loopback TCP connection to the router. The processor
// sends with Send and SendFrames and takes what the channel receives through
// Deliver; the channel's FlowGate (Flow) holds its flow. Send, SendFrames,
// WaitSendRoom, Wake and Deliver are virtual so that tests can put a scripted
// channel under the processor; a double delivers through the same PacketSink.
//
// Threads: Send from any thread (the processor sends from its processing
// thread and from callers of the plugin's events); deliveries come on the
// context's workers. Socket completions are handled on the context's
// workers, connection attempts on the channel's connection threads. Nothing
// here throws; failures return false and are logged.
#pragma once

#include "framework/FlowGate.h"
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
// channel's connection thread while that thread holds the channel's
// connection lock (and no other lock of the channel): it must not wait on
// the transport. A maker that throws is logged and counts as none.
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
  // them and empties the vector. On a completion worker (a test double: the
  // thread that injects), one receive at a time per channel, with the
  // channel's delivery lock held (Deliver waits for it) and no other
  // transport lock. What the sink keeps waiting it counts in the channel's
  // FlowGate (Queued), before the packages can be taken; the channel then
  // asks the gate whether to receive on, so TCP pushes back on the sender
  // while the sink is full. Must not throw, and must not block on anything
  // but short locks and short work (the processor answers a lone query
  // there, whose hook never waits on the bus).
  virtual void TakePackages(std::vector<ReceivedPackage>* packages) = 0;

 protected:
  ~PacketSink() = default;
};

class TransChannel {
 public:
  // Creates the implementation: a socket associated with the context's
  // engine (a failure is logged; the channel then never connects). Made by
  // TransContext::ConnectChannel; context null gives a channel without a
  // socket whose deliveries come only from PushPacket (tests).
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
  // One send of frames, count whole frames one after the other (as
  // wire::AppendFrame writes them, from texts already written), so several
  // answers go out in one write. A test double without an implementation
  // gets Send for each frame's package, read back from its text, unless it
  // overrides this.
  virtual bool SendFrames(const std::string& frames, size_t count);
  // Blocks while more than ChannelBounds::kSendHighBytes wait to be sent,
  // until they are down to kSendLowBytes, the channel closes, Wake is
  // called or waitMs passed (kNoLimit: no limit). True when there is room.
  // At once (true) when the bytes are below the mark (always for a double
  // that does not count its sends). Never on a completion worker: they are
  // the ones that drain the sends.
  static constexpr int kNoLimit = -1;
  virtual bool WaitSendRoom(int waitMs);
  // Ends the current (or the next) wait of WaitSendRoom: the processor's
  // stop uses it. Any thread; never blocks.
  virtual void Wake();

  // With a sink, what the channel receives goes straight to it on the
  // completion worker (packages cut while there was none are handed over
  // first); with null, the channel parks its receive, so the peer is held
  // back by TCP until a sink comes. Setting null waits until a delivery in
  // progress has returned, so no worker calls the old sink afterwards.
  // False (logged) for a double that does not deliver. Host thread.
  virtual bool Deliver(PacketSink* sink);

  // The channel's flow: the receive marks the sink counts against, the
  // pause and resume, the send room. The same gate for the channel's whole
  // life (a double has one of its own). Any thread.
  FlowGate& Flow() const { return *flow_; }
  std::shared_ptr<FlowGate> FlowShared() const { return flow_; }

  // The implementation, for the context and tests; null for a test double.
  TransChannelPrivate* Private() const { return d_.get(); }

 protected:
  TransChannel();  // no implementation: every operation fails (test doubles)

 private:
  std::shared_ptr<FlowGate> flow_;
  std::unique_ptr<TransChannelPrivate> d_;
};

using TransChannelPtr = std::shared_ptr<TransChannel>;

}  // namespace TavrinBoard
