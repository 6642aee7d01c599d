// What the bridge needs of an MQTT 5 session, as an interface: the real one
// is MqttSession (libmosquitto); the bridge's own tests put a scripted one in
// its place, so the bridge's queue and states are checked without a broker.
//
// Contract of every implementation: Start, Publish, Stop and Take are called
// from the owner's one thread. What the broker does is queued as MqttEvents
// and `wake` (given at construction) is called after each, from any thread;
// the owner then takes them with Take. Nothing here throws.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dorrit_bridge {

struct MqttOptions {
  std::string host;
  int port = 1883;
  bool tls = false;
  std::string caFile;     // mqtts: the CA of the broker's certificate; "" = the system's
  bool tlsVerify = true;  // the broker's certificate and host name are checked
  std::string user, password;
  std::string clientId;
  int keepAlive = 30;     // a broker that stops answering is noticed within this many seconds
  int sessionExpiry = 86400;
  int reconnectMax = 30;
  int maxInflight = 20;           // QoS 1 publications the broker has not acknowledged yet
  uint32_t maxPacketBytes = 0;    // the largest packet the broker may send us (0: no bound)
  std::string willTopic, willPayload;      // retained, QoS 1
  std::vector<std::string> subscriptions;  // QoS 1, made at every connection
  bool retainAsPublished = false;  // a retained message keeps its flag when it comes live
};

struct MqttEvent {
  // kSubscribed: the broker took the subscriptions of this connection.
  enum Kind { kConnected, kRefused, kLost, kMessage, kPublished, kSubscribed };
  Kind kind = kLost;
  // kRefused / kLost: why, in words; kConnected: "session present" or "".
  std::string text;
  // kRefused: the broker refused the login or the client id, so trying again
  // cannot help; the session has stopped trying.
  bool fatal = false;
  // kLost: the broker gave the session to another client with our client id.
  bool taken = false;
  std::string topic, payload;  // kMessage
  bool retained = false;       // kMessage: published as a retained message
  std::string responseTopic;   // kMessage: MQTT 5 response topic ("" when none)
  std::string correlation;     // kMessage: correlation data (bytes)
  int64_t expiry = -1;         // kMessage: seconds of its message expiry left; -1 when none
  int mid = 0;                 // kPublished
  int reason = 0;              // kPublished: the acknowledgement's reason code (0: accepted)
};

struct Publication {
  std::string topic, payload;
  int qos = 1;
  bool retain = false;
  std::string correlation;    // MQTT 5 correlation data; "" = none
  std::string responseTopic;  // "" = none
};

enum class PublishResult {
  kQueued,   // handed over; a kPublished event with *mid follows (QoS 0: once written)
  kLater,    // not now (no connection, no memory): the same may succeed later
  kRefused,  // never (too large for the broker, a topic that is not UTF-8, ...): *error says why
};

class MqttLink {
 public:
  virtual ~MqttLink() = default;
  // Sets the session up and starts connecting. False with a reason when the
  // options cannot be applied (a CA file that cannot be read, for example).
  virtual bool Start(const MqttOptions& options, std::string* error) = 0;
  virtual PublishResult Publish(const Publication& publication, int* mid, std::string* error) = 0;
  // Disconnects cleanly (the last will is not sent) and ends the session's work.
  virtual void Stop() = 0;
  // Disconnects cleanly and connects again no sooner than `seconds` from now.
  virtual void HoldOff(int seconds) = 0;
  virtual std::deque<MqttEvent> Take() = 0;
};

// Makes the session the bridge uses; `wake` as above.
using MqttLinkMaker = std::function<std::unique_ptr<MqttLink>(std::function<void()> wake)>;

}  // namespace dorrit_bridge
