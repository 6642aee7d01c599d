// One MQTT 5 session with a broker through libmosquitto (an MqttLink), on a
// network thread of its own that connects, reconnects with a capped
// back-off, and reads and writes.
//
// The session is persistent (clean start off, a session expiry interval);
// the last will is set before the first connection. Subscriptions may keep
// the retain flag as published (retainAsPublished), so a retained message is
// known as one even when it arrives while connected. A broker that stops answering is noticed
// within the keep-alive: the protocol's keep-alive is a little under half
// of it, so the ping and the wait for its answer both fit. A refused login
// or client id ends the attempts (a fatal kRefused); another client taking
// the session (same client id) holds the next attempt back, 5 s doubling.
// Nothing here logs the password.
#pragma once

#include "MqttLink.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct mosquitto;

namespace dorrit_bridge {

class MqttSession : public MqttLink {
 public:
  explicit MqttSession(std::function<void()> wake);
  ~MqttSession() override;  // Stop()
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  bool Start(const MqttOptions& options, std::string* error) override;
  // Thread-safe in libmosquitto: may also be called from another one thread.
  PublishResult Publish(const Publication& publication, int* mid, std::string* error) override;
  void Stop() override;
  void HoldOff(int seconds) override;
  std::deque<MqttEvent> Take() override;

  // The same as a plain call, for the test clients and the fleet bench: true
  // when queued.
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               const std::string& correlation, int* mid, std::string* error,
               const std::string& responseTopic = std::string());

 private:
  friend struct MqttCallbacks;
  void Run();
  void Push(MqttEvent event);
  std::string ConnectFailure(int rc) const;

  std::function<void()> wake_;
  MqttOptions options_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> holdOff_{0};  // seconds the next attempt waits at least
  // Network thread only.
  bool connectedOnce_ = false;
  bool refused_ = false;   // this attempt's CONNACK refused it (already said)
  bool fatal_ = false;     // no more attempts
  bool taken_ = false;     // the last loss was a session takeover
  int takenDelay_ = 0;
  std::vector<std::string> attemptLog_;  // libmosquitto's error lines of this attempt
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MqttEvent> events_;
};

// A short text for a libmosquitto result or a CONNACK reason.
std::string MqttError(int rc);

// What a libmosquitto publish result means for the caller.
PublishResult PublishResultOf(int rc);

}  // namespace dorrit_bridge
