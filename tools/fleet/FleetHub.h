// The fleet model shared between the MQTT side (one thread applies what the
// broker sends) and the HTTP side (one thread per request or live page
// reads). Every operation takes the hub's lock for its own duration; waiting
// for a change blocks only the caller, up to its time-out or Stop.
#pragma once

#include "FleetModel.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dorrit_fleet {

// Microseconds since the epoch, the receipt time of messages.
int64_t NowMicros();

struct BrokerMessage {
  std::string topic, payload;
  bool retained = false;
};

class FleetHub {
 public:
  explicit FleetHub(size_t maxRooms) : model_(maxRooms) {}

  // A batch of messages, applied at one receipt time; wakes the waiters
  // when a room changed.
  void Apply(const std::deque<BrokerMessage>& messages, int64_t nowUs);
  void SetBroker(bool connected, int64_t nowUs);
  void Prune(int64_t nowUs);

  // What the page and /metrics read.
  Json::Value Snapshot(int64_t nowUs);
  Json::Value Timeline(const std::string& id, int64_t nowUs);
  std::string Metrics(int64_t nowUs);
  uint64_t Version();

  // Blocks until the model's version passes `version`, Stop, or the
  // time-out. On a change: true, with *update holding {"now_us",
  // "version", "rooms": [changed rooms], "removed": [ids]} and *version the
  // new version. False on time-out or stop.
  bool WaitChange(uint64_t* version, std::chrono::milliseconds timeout, Json::Value* update);

  // Wakes every waiter for good.
  void Stop();
  bool Stopped();

  // Live pages: a bounded number at once.
  bool EnterStream(size_t bound);
  void LeaveStream();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  FleetModel model_;
  bool stopped_ = false;
  size_t streams_ = 0;
};

}  // namespace dorrit_fleet
