/*
 * Keeps the current picture of each room, built from broker messages. Apply is the way in: it
 * checks the topic and payload, parses, finds or makes the room, updates it and stamps it with a
 * new version. That one rising counter, also raised by removals and broker changes, lets a reader
 * ask for only what is newer. Prune must be called from time to time to drop old decisions and
 * timeline entries; Snapshot, RoomJson and Timeline turn the state into JSON. Nothing locks here,
 * so callers must serialise access, as FleetHub does.
 */
#include "FleetModel.h"

#include <algorithm>

namespace dorrit_fleet {

namespace {

constexpr int64_t kMinuteUs = 60LL * 1000000;
constexpr size_t kRemovedBound = 1024;

bool Status(const Room& r, const char* key, const char* value) {
  auto it = r.statuses.find(key);
  return it != r.statuses.end() && it->second == value;
}

Json::Value Name(const std::string& s) { return s.empty() ? Json::Value() : Json::Value(s); }

}  // namespace

bool Room::InMeeting() const { return Status(*this, "MeetingStatus", "InUse"); }
bool Room::Projecting() const { return Status(*this, "ProjectorStatus", "InUse"); }

Room* FleetModel::RoomFor(const std::string& id, int64_t nowUs, Refusal* refusal) {
  auto it = rooms_.find(id);
  if (it != rooms_.end()) return &it->second;
  if (rooms_.size() >= maxRooms_) {
    *refusal = Refusal::kRooms;
    return nullptr;
  }
  Room& r = rooms_[id];
  r.id = id;
  r.since = nowUs;
  return &r;
}

void FleetModel::Touch(Room* room) { room->version = ++version_; }

void FleetModel::AddTimeline(Room* room, TimelineEntry entry) {
  room->timeline.push_back(std::move(entry));
  while (room->timeline.size() > kTimelineBound) room->timeline.pop_front();
}

bool FleetModel::SetFront(Room* room, bool known, const std::string& app, int64_t nowUs) {
  // A repeated report adds no timeline entry. The first report of an empty stack does, because
  // frontKnown changes though the name stays empty.
  if (room->frontKnown == known && room->front == app) return false;
  room->frontKnown = known;
  room->front = app;
  TimelineEntry e;
  e.us = nowUs;
  e.kind = TimelineEntry::kFront;
  e.app = app;
  AddTimeline(room, std::move(e));
  return true;
}

// True means a room changed or went away, which is what wakes the hub's waiters. Refused messages,
// leaves not used here and clearings that leave the room in place give false.
bool FleetModel::Apply(const std::string& topic, const std::string& payload, bool retained,
                       int64_t nowUs, Refusal* refusal) {
  Refusal ignored;
  if (!refusal) refusal = &ignored;
  *refusal = Refusal::kNone;
  ++messages_;
  auto refuse = [&](Refusal r) {
    *refusal = r;
    ++refused_[RefusalName(r)];
    return false;
  };
  std::string id, leaf;
  if (topic.size() > 512 || !SplitTopic(topic, &id, &leaf)) return refuse(Refusal::kTopic);
  if (!ValidDeviceId(id)) return refuse(Refusal::kDevice);
  // The JSON and front parsers check size and encoding too; testing here first counts those
  // failures under their own reasons instead of as payload.
  if (payload.size() > kMaxPayload) return refuse(Refusal::kSize);
  if (!ValidUtf8(payload)) return refuse(Refusal::kEncoding);

  // An empty message clears a retained topic (what `forget` does): the room
  // goes once none of online, front and state is left.
  if (payload.empty()) {
    // One bit for each retained leaf. A room with all three holds 7; clearing online leaves 6,
    // then front 4, then state 0, and only then is it erased.
    const unsigned bit = leaf == "online" ? 1u : leaf == "front" ? 2u : leaf == "state" ? 4u : 0u;
    auto it = rooms_.find(id);
    if (bit == 0 || it == rooms_.end()) return false;
    it->second.retainedLeaves &= ~bit;
    if (it->second.retainedLeaves != 0) return false;
    rooms_.erase(it);
    removed_.emplace_back(++version_, id);
    while (removed_.size() > kRemovedBound) removed_.pop_front();
    return true;
  }

  // Parsed before a room is made, so that junk makes no rooms.
  bool online = false;
  FrontReport front;
  StateReport state;
  EventReport event;
  uint64_t dropped = 0;
  enum { kOnlineLeaf, kFrontLeaf, kStateLeaf, kEventLeaf, kDroppedLeaf } kind;
  if (leaf == "online") {
    if (!ParseOnline(payload, &online)) return refuse(Refusal::kPayload);
    kind = kOnlineLeaf;
  } else if (leaf == "front") {
    if (!ParseFront(payload, &front)) return refuse(Refusal::kPayload);
    kind = kFrontLeaf;
  } else if (leaf == "state") {
    if (!ParseState(payload, &state)) return refuse(Refusal::kPayload);
    kind = kStateLeaf;
  } else if (leaf.compare(0, 7, "events/") == 0) {
    if (!ParseEvent(leaf, payload, &event)) return refuse(Refusal::kPayload);
    kind = kEventLeaf;
  } else if (leaf == "dropped") {
    if (!ParseDropped(payload, &dropped)) return refuse(Refusal::kPayload);
    kind = kDroppedLeaf;
  } else {
    return false;  // bus, cmd/..., replies: not the fleet's business
  }

  // Must be read before RoomFor, which adds the room.
  const bool isNew = rooms_.find(id) == rooms_.end();
  Room* r = RoomFor(id, nowUs, refusal);
  if (!r) return refuse(Refusal::kRooms);
  r->lastSeen = nowUs;
  r->retainedLeaves |= kind == kOnlineLeaf ? 1u : kind == kFrontLeaf ? 2u : kind == kStateLeaf ? 4u : 0u;
  switch (kind) {
    case kOnlineLeaf: {
      const int now = online ? 1 : 0;
      // A retained true is only the broker repeating what it holds, and the first message of a new
      // room has nothing before it, so neither is a reconnection.
      if (online && !retained && !isNew) ++r->reconnections;
      if (r->online != now) {
        r->online = now;
        r->since = nowUs;
        // A retained message may be much older than its receipt, so since is then only when the
        // fleet learned of the state.
        r->sinceExact = !retained;
        TimelineEntry e;
        e.us = nowUs;
        e.kind = online ? TimelineEntry::kOnline : TimelineEntry::kOffline;
        AddTimeline(r, std::move(e));
      }
      break;
    }
    case kFrontLeaf:
      r->reportedUs = std::max(r->reportedUs, front.timeUs);
      SetFront(r, true, front.hasApp ? front.app : std::string(), nowUs);
      break;
    case kStateLeaf:
      r->reportedUs = std::max(r->reportedUs, state.timeUs);
      // The whole map is replaced: a key absent from the new report disappears from the room.
      r->statuses = std::move(state.statuses);
      // The front topic says it too; an old bridge may publish only the state.
      if (state.hasCurrent && !r->frontKnown) SetFront(r, true, state.current, nowUs);
      break;
    case kEventLeaf: {
      // With lastSeq 5, an event numbered 9 adds 9 - 5 - 1 = 3 missed (6, 7 and 8). The first
      // number seen only sets the base, and 0 leaves the numbering alone.
      if (event.seq > 0) {
        // A restarted bridge counts from 1 again; only forward gaps are missed.
        if (r->lastSeq > 0 && event.seq > r->lastSeq + 1) r->missed += event.seq - r->lastSeq - 1;
        r->lastSeq = event.seq;
      }
      r->lastAction = event.action;
      r->lastTo = event.to;
      r->lastDecisionUs = nowUs;
      r->lastDeviceUs = event.deviceUs;
      ++r->decisions;
      r->recent.push_back(nowUs);
      // Action names come from topics, so the map is bounded: at kActionsBound names, new ones are
      // counted under "other", which can add one last key.
      const std::string key =
          byAction_.size() < kActionsBound || byAction_.count(event.action) ? event.action : "other";
      ++byAction_[key];
      break;
    }
    case kDroppedLeaf:
      r->dropped += dropped;
      break;
  }
  Touch(r);
  return true;
}

void FleetModel::SetBroker(bool connected, int64_t) {
  // Only a change from away to connected counts as a connection; version_ rises on every call, so
  // even a repeated state wakes the waiters.
  if (connected && !brokerConnected_) ++brokerConnections_;
  brokerConnected_ = connected;
  ++version_;
}

void FleetModel::Prune(int64_t nowUs) {
  // With timeline entries 90, 70 and 10 minutes old, the first goes and the 70-minute one stays as
  // the state at the start of the hour. No version is raised, so trimming alone is not sent to
  // readers as a change.
  for (auto& kv : rooms_) {
    Room& r = kv.second;
    while (!r.recent.empty() && r.recent.front() <= nowUs - kMinuteUs) r.recent.pop_front();
    // Keep the last front change before the hour: it says what the hour began with.
    while (r.timeline.size() > 1 && r.timeline[1].us <= nowUs - kHourUs) r.timeline.pop_front();
  }
}

std::vector<std::string> FleetModel::RemovedSince(uint64_t version) const {
  std::vector<std::string> out;
  for (const auto& r : removed_)
    if (r.first > version) out.push_back(r.second);
  return out;
}

Json::Value FleetModel::RoomJson(const Room& r, int64_t nowUs) const {
  Json::Value j(Json::objectValue);
  j["id"] = r.id;
  j["online"] = r.online < 0 ? Json::Value() : Json::Value(r.online == 1);
  j["since_us"] = Json::Int64(r.since);
  j["since_exact"] = r.sinceExact;
  j["front_known"] = r.frontKnown;
  j["front"] = Name(r.front);
  j["meeting"] = r.InMeeting();
  j["projection"] = r.Projecting();
  auto mode = r.statuses.find("DisplayMode");
  j["display"] = mode == r.statuses.end() ? Json::Value() : Json::Value(mode->second);
  Json::Value st(Json::objectValue);
  for (const auto& kv : r.statuses) st[kv.first] = kv.second;
  j["statuses"] = st;
  if (r.decisions > 0) {
    Json::Value last(Json::objectValue);
    last["action"] = r.lastAction;
    last["to"] = Name(r.lastTo);
    last["seen_us"] = Json::Int64(r.lastDecisionUs);
    last["device_us"] = Json::Int64(r.lastDeviceUs);
    last["seq"] = Json::UInt64(r.lastSeq);
    j["last"] = last;
  } else {
    j["last"] = Json::Value();
  }
  // Counted afresh with the same one-minute edge as Prune, so the figure is right between two
  // prunings.
  int64_t perMinute = 0;
  for (int64_t t : r.recent)
    if (t > nowUs - kMinuteUs) ++perMinute;
  j["per_minute"] = Json::Int64(perMinute);
  j["decisions"] = Json::UInt64(r.decisions);
  j["dropped"] = Json::UInt64(r.dropped);
  j["missed"] = Json::UInt64(r.missed);
  j["reconnections"] = Json::UInt64(r.reconnections);
  j["seen_us"] = Json::Int64(r.lastSeen);
  j["reported_us"] = Json::Int64(r.reportedUs);
  j["version"] = Json::UInt64(r.version);
  return j;
}

Json::Value FleetModel::Snapshot(int64_t nowUs) const {
  Json::Value j(Json::objectValue);
  j["now_us"] = Json::Int64(nowUs);
  j["version"] = Json::UInt64(version_);
  j["broker"] = brokerConnected_;
  Json::Value rooms(Json::arrayValue);
  for (const auto& kv : rooms_) rooms.append(RoomJson(kv.second, nowUs));
  j["rooms"] = rooms;
  return j;
}

Json::Value FleetModel::Timeline(const std::string& id, int64_t nowUs) const {
  auto it = rooms_.find(id);
  if (it == rooms_.end()) return Json::Value();
  Json::Value j(Json::objectValue);
  j["id"] = id;
  j["now_us"] = Json::Int64(nowUs);
  j["from_us"] = Json::Int64(nowUs - kHourUs);
  Json::Value entries(Json::arrayValue);
  // The first entry can be older than from_us; it tells what held when the hour began.
  for (const TimelineEntry& e : it->second.timeline) {
    Json::Value x(Json::objectValue);
    x["us"] = Json::Int64(e.us);
    x["kind"] = e.kind == TimelineEntry::kFront ? "front"
                : e.kind == TimelineEntry::kOnline ? "online" : "offline";
    if (e.kind == TimelineEntry::kFront) x["app"] = Name(e.app);
    entries.append(x);
  }
  j["entries"] = entries;
  return j;
}

}  // namespace dorrit_fleet
