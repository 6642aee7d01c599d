// The fleet as dorrit-fleet knows it: one Room per device id, rebuilt from
// the retained topics at subscription and kept up by every later message.
// Not thread-safe: FleetService holds it under its lock. Times are
// microseconds since the epoch, given by the caller (the receipt time), so
// tests drive it without a clock.
#pragma once

#include "FleetMessages.h"

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace dorrit_fleet {

constexpr int64_t kHourUs = 3600LL * 1000000;
constexpr size_t kTimelineBound = 720;  // entries per room over the last hour
constexpr size_t kActionsBound = 64;    // distinct actions counted fleet-wide

struct TimelineEntry {
  int64_t us = 0;
  enum Kind { kFront, kOnline, kOffline } kind = kFront;
  std::string app;  // kFront: the application brought forward ("" none)
};

struct Room {
  std::string id;
  int online = -1;            // -1 unknown, 0 offline, 1 online
  int64_t since = 0;          // when `online` last changed, as seen here
  bool sinceExact = false;    // false: the value came retained, so it held before `since`
  bool frontKnown = false;
  std::string front;          // "" with frontKnown: nothing in front
  std::map<std::string, std::string> statuses;
  std::string lastAction, lastTo;
  int64_t lastDecisionUs = 0;  // receipt
  int64_t lastDeviceUs = 0;    // the device's own time of that decision
  uint64_t lastSeq = 0;
  uint64_t decisions = 0;
  uint64_t dropped = 0;        // reported by the bridge's bounded queue
  uint64_t missed = 0;         // gaps in the decisions' numbering seen here
  uint64_t reconnections = 0;  // the bridge came back after being seen
  int64_t lastSeen = 0;
  int64_t reportedUs = 0;      // the newest "time" the bridge put in state or front
  std::deque<int64_t> recent;  // receipt times of the decisions of the last minute
  std::deque<TimelineEntry> timeline;
  uint64_t version = 0;        // the model's version at its last change
  unsigned retainedLeaves = 0; // online, front, state: which the broker holds (bits 1, 2, 4)

  bool InMeeting() const;
  bool Projecting() const;
};

class FleetModel {
 public:
  explicit FleetModel(size_t maxRooms = 20000) : maxRooms_(maxRooms) {}

  // One message from the broker. True when a room changed (or went); false
  // when nothing did, with *refusal saying why a message was refused.
  bool Apply(const std::string& topic, const std::string& payload, bool retained, int64_t nowUs,
             Refusal* refusal = nullptr);

  // The broker connection as the service sees it.
  void SetBroker(bool connected, int64_t nowUs);

  // Drops decisions older than a minute and timeline entries older than an
  // hour (the newest front change before the hour is kept as its start).
  void Prune(int64_t nowUs);

  const std::map<std::string, Room>& Rooms() const { return rooms_; }
  uint64_t Version() const { return version_; }
  // Ids removed (forgotten) after `version`, for the live page.
  std::vector<std::string> RemovedSince(uint64_t version) const;

  // {"now_us", "broker", "rooms": [room...]} and one room's document.
  Json::Value Snapshot(int64_t nowUs) const;
  Json::Value RoomJson(const Room& room, int64_t nowUs) const;
  // {"id", "now_us", "from_us", "entries": [{"us", "kind", "app"}...]}; null
  // for an unknown room.
  Json::Value Timeline(const std::string& id, int64_t nowUs) const;

  // Fleet-wide counters for /metrics.
  uint64_t Messages() const { return messages_; }
  const std::map<std::string, uint64_t>& Refused() const { return refused_; }
  const std::map<std::string, uint64_t>& DecisionsByAction() const { return byAction_; }
  bool BrokerConnected() const { return brokerConnected_; }
  uint64_t BrokerConnections() const { return brokerConnections_; }

 private:
  Room* RoomFor(const std::string& id, int64_t nowUs, Refusal* refusal);
  void Touch(Room* room);
  void AddTimeline(Room* room, TimelineEntry entry);
  bool SetFront(Room* room, bool known, const std::string& app, int64_t nowUs);

  size_t maxRooms_;
  std::map<std::string, Room> rooms_;
  std::deque<std::pair<uint64_t, std::string>> removed_;
  uint64_t version_ = 0;
  uint64_t messages_ = 0;
  std::map<std::string, uint64_t> refused_;
  std::map<std::string, uint64_t> byAction_;
  bool brokerConnected_ = false;
  uint64_t brokerConnections_ = 0;
};

}  // namespace dorrit_fleet
