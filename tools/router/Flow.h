// The router's flow control: what waits to be written to each connection,
// its bound, the high-water mark, the senders held for a target that is
// behind, and the write deadline. Pure bookkeeping: the caller writes the
// bytes, reads the sockets, runs the timers and passes the time in. One
// thread.
//
// A slow reader costs only itself. Everything for a connection waits in
// its own queue:
// - its unsent bytes passing `queueLimit` close it (and it alone);
// - unsent bytes that drain nothing for `writeDeadline` close it;
// - a sender is held (the router stops reading it) only for requests: a
//   connection whose unsent bytes pass the high-water mark is behind, and a
//   sender of a request to it waits until it is down to half the mark, so a
//   flooder runs at its receiver's pace and its frames keep their order.
//   Answers and events never hold whoever sends them;
// - a monitor loses copies instead: a copy that would take it past the
//   mark is dropped and counted, the count is handed over once it is down to
//   half the mark, and the write deadline does not close it (a paused
//   monitor costs nobody else anything).
// A held connection gets the write deadline again from its release (its peer
// may have stopped reading while blocked writing to the router).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    size_t queueLimit = 32u << 20;
    std::chrono::milliseconds writeDeadline{30000};
  };

  // What a frame is to its target.
  enum class Kind {
    kRequest,  // holds its sender while the target is behind
    kAnswer,   // a response, or the router's own: never holds anyone
    kCopy,     // a monitor's copy: dropped past a monitor's mark
  };

  struct Pushed {
    bool queued = false;       // false: the frame was dropped (a monitor's copy)
    bool fellBehind = false;   // the target passed the mark with this frame
    bool firstQueued = false;  // the target's queue was empty before
    bool overLimit = false;    // the target's queue passed its bound: close it
  };
  struct Drain {
    bool caughtUp = false;     // the target fell to half the mark
    std::vector<Id> released;  // senders no target holds any more: read them again
    uint64_t lostCopies = 0;   // a monitor's copies dropped since it fell behind
  };

  explicit Flow(Settings settings) : settings_(settings) {}

  void Open(Id id);
  // Marks id as a monitor (or not): see above.
  void SetMonitor(Id id, bool monitor);
  // Queues frame for `to`; `from` (0: nobody) is held for a request when
  // `to` is behind.
  Pushed Push(Id to, Id from, const Frame& frame, Kind kind, Clock::time_point now);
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
  // When id is to be closed for draining nothing; Clock::time_point::max()
  // when nothing of it waits (or it is a monitor).
  Clock::time_point WriteDeadline(Id id) const;
  // True once id has drained nothing for the write deadline.
  bool Stalled(Id id, Clock::time_point now) const;
  // Every connection's unsent bytes together.
  size_t TotalUnsent() const { return totalUnsent_; }

  const Settings& settings() const { return settings_; }

 private:
  struct Peer {
    std::deque<Frame> out;
    size_t outBytes = 0;   // unsent bytes in out
    size_t frontSent = 0;  // bytes of out.front() already written
    bool behind = false;
    bool monitor = false;
    uint64_t lost = 0;     // copies dropped (monitors)
    Clock::time_point lastDrain;
    std::vector<Id> held;  // the senders it holds
    int holds = 0;         // targets that hold it
  };

  // The senders that target held go on; returns those no target holds now.
  std::vector<Id> Release(Peer& target, Clock::time_point now);

  Settings settings_;
  std::map<Id, Peer> peers_;
  size_t totalUnsent_ = 0;
};

}  // namespace dorrit_tools
