// One self-reconnecting loopback TCP connection to the router. The processor
// uses only Send and Recv. Send and Recv are virtual so that tests can put a
// scripted channel under the processor.
//
// Threads: Send and Recv from any thread (the processor sends from its
// processing thread and from callers of the plugin's events, and receives on
// its transfer thread). Socket completions are handled on the context's
// workers, connection attempts on the channel's connection threads. Nothing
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
  // gets Send for each package.
  bool SendFrames(const std::vector<Package>& packages, const std::string& frames);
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
  // package, as if its time had passed: the processor's stop and a newly
  // registered session use it. Any thread; never blocks.
  virtual void Wake();

  // The implementation, for the context and tests; null for a test double.
  TransChannelPrivate* Private() const { return d_.get(); }

 protected:
  TransChannel();  // no implementation: every operation fails (test doubles)

 private:
  std::unique_ptr<TransChannelPrivate> d_;
};

using TransChannelPtr = std::shared_ptr<TransChannel>;

}  // namespace TavrinBoard
