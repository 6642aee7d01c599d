#include "tools/router/Flow.h"

#include <algorithm>

namespace dorrit_tools {

namespace {
const std::deque<Flow::Frame> kEmpty;
}  // namespace

void Flow::Open(Id id) { peers_[id]; }

Flow::Pushed Flow::Push(Id to, Id from, const Frame& frame, Clock::time_point now) {
  Pushed result;
  auto it = peers_.find(to);
  if (it == peers_.end()) return result;
  Peer& peer = it->second;
  result.firstQueued = peer.out.empty();
  peer.out.push_back(frame);
  peer.outBytes += frame->size();
  if (!peer.behind && peer.outBytes > settings_.highWater) {
    peer.behind = true;
    peer.lastDrain = now;
    result.fellBehind = true;
  }
  if (peer.behind && from != 0) {
    auto sender = peers_.find(from);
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
  peer.outBytes -= std::min(bytes, peer.outBytes);
  while (bytes > 0 && !peer.out.empty()) {
    const size_t rest = peer.out.front()->size() - peer.frontSent;
    if (bytes < rest) {
      peer.frontSent += bytes;
      break;
    }
    bytes -= rest;
    peer.frontSent = 0;
    peer.out.pop_front();
  }
  peer.lastDrain = now;
  if (peer.behind && peer.outBytes <= settings_.highWater / 2) {
    peer.behind = false;
    result.caughtUp = true;
    result.released = Release(peer, now);
  }
  return result;
}

std::vector<Flow::Id> Flow::Remove(Id id, Clock::time_point now) {
  auto it = peers_.find(id);
  if (it == peers_.end()) return {};
  Peer peer = std::move(it->second);
  peers_.erase(it);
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
    if (--sender.holds > 0) continue;
    // While it was held its own sends waited on the router, and a receiver
    // that waits for room to answer may have stopped reading meanwhile: its
    // stall time starts again from here.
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

Flow::Clock::time_point Flow::StallDeadline(Id id) const {
  auto it = peers_.find(id);
  if (it == peers_.end() || !it->second.behind) return Clock::time_point::max();
  return it->second.lastDrain + settings_.stall;
}

bool Flow::Stalled(Id id, Clock::time_point now) const {
  return now >= StallDeadline(id);
}

}  // namespace dorrit_tools
