// One MQTT 5 session with a broker through libmosquitto, on a network
// thread of its own that connects, reconnects with a capped back-off, and
// reads and writes. What the broker does (connected, lost, a message, a
// publication acknowledged) is queued as events, and `wake` is called on the
// network thread after each; the owner takes them with Take on its own
// thread. Publish and Stop may be called from any one other thread.
//
// The session is persistent (clean start off, a session expiry interval), so
// the broker keeps subscriptions and QoS 1 messages across a loss; the last
// will is set before the first connection. Nothing here logs the password.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;

namespace dorrit_bridge {

struct MqttOptions {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;     // mqtts: the CA of the broker's certificate; "" = the system's
  bool tlsVerify = true;  // the broker's certificate and host name are checked
  std::string user, password;
  std::string clientId;
  int keepAlive = 30;
  int sessionExpiry = 86400;
  int reconnectMax = 30;
  std::string willTopic, willPayload;          // retained, QoS 1
  std::vector<std::string> subscriptions;      // QoS 1, made at every connection
};

struct MqttEvent {
  enum Kind { kConnected, kRefused, kLost, kMessage, kPublished };
  Kind kind = kLost;
  std::string text;           // kRefused / kLost: why; kConnected: "session present" or ""
  std::string topic, payload; // kMessage
  bool retained = false;      // kMessage
  std::string responseTopic;  // kMessage: MQTT 5 response topic ("" when none)
  std::string correlation;    // kMessage: correlation data (bytes)
  int mid = 0;                // kPublished
  int reason = 0;             // kPublished: the acknowledgement's reason code (0: accepted)
};

class MqttSession {
 public:
  explicit MqttSession(std::function<void()> wake);
  ~MqttSession();  // Stop()
  MqttSession(const MqttSession&) = delete;
  MqttSession& operator=(const MqttSession&) = delete;

  // Sets the session up and starts the network thread, which connects.
  // False with a reason when the options cannot be applied (a CA file that
  // cannot be read, for example).
  bool Start(const MqttOptions& options, std::string* error);

  // Queues a publication (QoS 1 ones are kept by libmosquitto until the
  // broker acknowledges them, across reconnects); false with a reason when
  // libmosquitto refuses it. An empty correlation / response topic is left out.
  bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
               const std::string& correlation, int* mid, std::string* error,
               const std::string& responseTopic = std::string());

  // Disconnects cleanly (after what was queued) and joins the network thread.
  void Stop();

  std::deque<MqttEvent> Take();

 private:
  friend struct MqttCallbacks;
  void Run();
  void Push(MqttEvent event);

  std::function<void()> wake_;
  MqttOptions options_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connectedOnce_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<MqttEvent> events_;
};

// A short text for a libmosquitto result or a CONNACK reason.
std::string MqttError(int rc);

}  // namespace dorrit_bridge
