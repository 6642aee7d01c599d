/*
 * Lets writers of broker messages and many readers share a single FleetModel under one mutex.
 * Message batches and broker changes go into the model and wake the waiters on changed_;
 * WaitChange compares the model's version with the caller's and hands back what is newer. Stop
 * ends the waits for good, and a stream counter bounds the live pages, with each successful
 * EnterStream needing one LeaveStream.
 */
#include "FleetHub.h"

#include "FleetMetrics.h"

namespace dorrit_fleet {

int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void FleetHub::Apply(const std::deque<BrokerMessage>& messages, int64_t nowUs) {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // |= does not short-circuit, so every message reaches the model even after one has already
    // reported a change.
    for (const BrokerMessage& m : messages) any |= model_.Apply(m.topic, m.payload, m.retained, nowUs);
  }
  if (any) changed_.notify_all();
}

void FleetHub::SetBroker(bool connected, int64_t nowUs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.SetBroker(connected, nowUs);
  }
  changed_.notify_all();
}

void FleetHub::Prune(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  model_.Prune(nowUs);
}

Json::Value FleetHub::Snapshot(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.Snapshot(nowUs);
}

Json::Value FleetHub::Timeline(const std::string& id, int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.Timeline(id, nowUs);
}

std::string FleetHub::Metrics(int64_t nowUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  return RenderMetrics(model_, nowUs);
}

uint64_t FleetHub::Version() {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.Version();
}

bool FleetHub::WaitChange(uint64_t* version, std::chrono::milliseconds timeout,
                          Json::Value* update) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t from = *version;
  if (!changed_.wait_for(lock, timeout, [&] { return stopped_ || model_.Version() > from; }) ||
      stopped_)
    return false;
  // The lock is held again here, so the rooms, the removals and the version handed back belong to
  // one state. A broker change alone gives a true result with both lists empty.
  const int64_t now = NowMicros();
  Json::Value u(Json::objectValue);
  u["now_us"] = Json::Int64(now);
  u["version"] = Json::UInt64(model_.Version());
  u["broker"] = model_.BrokerConnected();
  Json::Value rooms(Json::arrayValue);
  for (const auto& kv : model_.Rooms())
    if (kv.second.version > from) rooms.append(model_.RoomJson(kv.second, now));
  u["rooms"] = rooms;
  Json::Value removed(Json::arrayValue);
  for (const std::string& id : model_.RemovedSince(from)) removed.append(id);
  u["removed"] = removed;
  *update = std::move(u);
  *version = model_.Version();
  return true;
}

void FleetHub::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool FleetHub::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

bool FleetHub::EnterStream(size_t bound) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (streams_ >= bound) return false;
  ++streams_;
  return true;
}

void FleetHub::LeaveStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check keeps an unsigned count from wrapping on an unmatched call.
  if (streams_ > 0) --streams_;
}

}  // namespace dorrit_fleet
