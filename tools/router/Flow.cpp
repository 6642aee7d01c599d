/*
 * Tracks, per open connection, the frames waiting to be written and how much of them has gone out,
 * and tells the caller whom to pause, resume or close. Push queues a frame and may enter its
 * sender in the target's `held` list; Drained takes written bytes off the front and, at half the
 * mark, lets those senders go through Release, as Remove does when a target leaves. A sender's
 * `holds` counts the lists it stands in, so list and count must change together. Open has to come
 * first: Push to an unknown id queues nothing.
 */
#include "tools/router/Flow.h"

#include <algorithm>

namespace dorrit_tools {

namespace {
// Queue returns a reference, so an unknown id needs an empty queue that outlives the call.
const std::deque<Flow::Frame> kEmpty;
}  // namespace

void Flow::Open(Id id) { peers_[id]; }

void Flow::SetMonitor(Id id, bool monitor) {
  auto it = peers_.find(id);
  if (it != peers_.end()) it->second.monitor = monitor;
}

Flow::Pushed Flow::Push(Id to, Id from, const Frame& frame, Kind kind, Clock::time_point now) {
  Pushed result;
  auto it = peers_.find(to);
  if (it == peers_.end()) return result;
  Peer& peer = it->second;
  // With nothing unsent, even a copy larger than the mark is queued; otherwise a monitor could
  // never receive it.
  if (kind == Kind::kCopy && peer.monitor && peer.outBytes > 0 &&
      (peer.behind || peer.outBytes + frame->size() > settings_.highWater)) {
    // A monitor that is behind loses the copies until it is down to half
    // the mark; what it lost is counted for it.
    peer.behind = true;
    ++peer.lost;
    return result;
  }
  result.queued = true;
  result.firstQueued = peer.out.empty();
  // Without this, a connection idle for 40 seconds would be overdue at once under the default
  // 30-second deadline.
  if (result.firstQueued) peer.lastDrain = now;  // the write deadline runs from here
  peer.out.push_back(frame);
  peer.outBytes += frame->size();
  totalUnsent_ += frame->size();
  if (!peer.behind && peer.outBytes > settings_.highWater) {
    peer.behind = true;
    result.fellBehind = true;
  }
  result.overLimit = peer.outBytes > settings_.queueLimit;
  if (peer.behind && kind == Kind::kRequest && from != 0) {
    auto sender = peers_.find(from);
    // One entry per sender, however many requests it sends, so that one release undoes exactly one
    // hold.
    if (sender != peers_.end() &&
        std::find(peer.held.begin(), peer.held.end(), from) == peer.held.end()) {
      peer.held.push_back(from);
      ++sender->second.holds;
    }
  }
  return result;
}

Flow::Drain Flow::Drained(Id id, size_t bytes, Clock::time_point now) {
  Drain result;
  auto it = peers_.find(id);
  if (it == peers_.end()) return result;
  Peer& peer = it->second;
  const size_t taken = std::min(bytes, peer.outBytes);
  peer.outBytes -= taken;
  totalUnsent_ -= taken;
  while (bytes > 0 && !peer.out.empty()) {
    // With 30 bytes of a 100-byte frame sent, 90 more finish it (70) and leave 20 as `frontSent`
    // of the next.
    const size_t rest = peer.out.front()->size() - peer.frontSent;
    if (bytes < rest) {
      peer.frontSent += bytes;
      break;
    }
    bytes -= rest;
    peer.frontSent = 0;
    peer.out.pop_front();
  }
  // Every byte taken starts the write deadline again: a slow reader that
  // reads is never closed for it.
  peer.lastDrain = now;
  if (peer.behind && peer.outBytes <= settings_.highWater / 2) {
    peer.behind = false;
    result.caughtUp = true;
    result.lostCopies = peer.lost;
    peer.lost = 0;
    result.released = Release(peer, now);
  }
  return result;
}

std::vector<Flow::Id> Flow::Remove(Id id, Clock::time_point now) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return {};
  // Taken out of the map before Release, so a connection that held itself is not handed back as a
  // sender to read.
  Peer peer = std::move(it->second);
  peers_.erase(it);
  totalUnsent_ -= peer.outBytes;
  return Release(peer, now);
}

std::vector<Flow::Id> Flow::Release(Peer& target, Clock::time_point now) {
  std::vector<Id> released;
  std::vector<Id> held;
  held.swap(target.held);
  for (const Id id : held) {
    auto it = peers_.find(id);
    if (it == peers_.end()) continue;
    Peer& sender = it->second;
    // A sender held by two targets goes from 2 to 1 here and stays paused until the second lets
    // go.
    if (--sender.holds > 0) continue;
    // While it was held its peer may have been blocked writing to the
    // router, reading nothing meanwhile: its deadline starts again here.
    sender.lastDrain = now;
    released.push_back(id);
  }
  return released;
}

const std::deque<Flow::Frame>& Flow::Queue(Id id) const {
  auto it = peers_.find(id);
  return it == peers_.end() ? kEmpty : it->second.out;
}

size_t Flow::FrontSent(Id id) const {
  auto it = peers_.find(id);
  return it == peers_.end() ? 0 : it->second.frontSent;
}

size_t Flow::Unsent(Id id) const {
  auto it = peers_.find(id);
  return it == peers_.end() ? 0 : it->second.outBytes;
}

bool Flow::Behind(Id id) const {
  auto it = peers_.find(id);
  return it != peers_.end() && it->second.behind;
}

bool Flow::Held(Id id) const {
  auto it = peers_.find(id);
  return it != peers_.end() && it->second.holds > 0;
}

Flow::Clock::time_point Flow::WriteDeadline(Id id) const {
  auto it = peers_.find(id);
  if (it == peers_.end() || it->second.outBytes == 0 || it->second.monitor)
    return Clock::time_point::max();
  return it->second.lastDrain + settings_.writeDeadline;
}

bool Flow::Stalled(Id id, Clock::time_point now) const { return now >= WriteDeadline(id); }

}  // namespace dorrit_tools
