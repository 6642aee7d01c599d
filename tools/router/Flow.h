// The router's flow control: what waits to be written to each connection,
// the high-water mark, the senders held for a target that is behind, and
// the stall time. Pure bookkeeping: the caller writes the bytes, reads the
// sockets, runs the timers and passes the time in. One thread.
//
// A connection whose unsent bytes pass the high-water mark is behind; every
// connection that then sends it a package is held (the router stops reading
// from it) until the target's unsent bytes fall to half the mark, so a fast
// sender runs at its receiver's pace and its frames keep their order. A
// connection that is behind and takes no byte for the stall time is to be
// closed, and the senders it held go on. A connection that was held itself
// gets the stall time again from its release (its peer may have stopped
// reading while its answers could not go out), so only the connection that
// really reads nothing is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorrit_tools {

class Flow {
 public:
  using Id = int;
  using Frame = std::shared_ptr<const std::string>;  // one frame, queued to many
  using Clock = std::chrono::steady_clock;

  struct Settings {
    size_t highWater = 256u << 10;
    std::chrono::milliseconds stall{500};
  };

  struct Pushed {
    bool fellBehind = false;  // the target passed the mark with this frame
    bool firstQueued = false; // the target's queue was empty before
  };
  struct Drain {
    bool caughtUp = false;        // the target fell to half the mark
    std::vector<Id> released;     // senders no target holds any more: read them again
  };

  explicit Flow(Settings settings) : settings_(settings) {}

  void Open(Id id);
  // Queues frame for `to`; `from` (0: the router itself) is held when `to`
  // is behind.
  Pushed Push(Id to, Id from, const Frame& frame, Clock::time_point now);
  // `bytes` of id's queue were written.
  Drain Drained(Id id, size_t bytes, Clock::time_point now);
  // id is gone: its queue is dropped and the senders it held go on.
  std::vector<Id> Remove(Id id, Clock::time_point now);

  // What waits for id, and how much of the first frame is written already.
  const std::deque<Frame>& Queue(Id id) const;
  size_t FrontSent(Id id) const;
  size_t Unsent(Id id) const;
  bool Behind(Id id) const;
  // True while a target that is behind holds id (do not read it).
  bool Held(Id id) const;
  // When a connection that is behind has drained nothing for the stall
  // time; Clock::time_point::max() when it is not behind.
  Clock::time_point StallDeadline(Id id) const;
  // True when id is behind and has drained nothing for the stall time.
  bool Stalled(Id id, Clock::time_point now) const;

  const Settings& settings() const { return settings_; }

 private:
  struct Peer {
    std::deque<Frame> out;
    size_t outBytes = 0;   // unsent bytes in out
    size_t frontSent = 0;  // bytes of out.front() already written
    bool behind = false;
    Clock::time_point lastDrain;
    std::vector<Id> held;  // the senders it holds
    int holds = 0;         // targets that hold it
  };

  // The senders that target held go on; returns those no target holds now.
  std::vector<Id> Release(Peer& target, Clock::time_point now);

  Settings settings_;
  std::map<Id, Peer> peers_;
};

}  // namespace dorrit_tools
