#include "MqttSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace dorrit_bridge {

std::string MqttError(int rc) {
  // For this code mosquitto_strerror describes the current errno, so the text fits only while no
  // later call has changed it.
  if (rc == MOSQ_ERR_ERRNO) return std::string("system error: ") + mosquitto_strerror(rc);
  return mosquitto_strerror(rc);
}

PublishResult PublishResultOf(int rc) {
  switch (rc) {
    case MOSQ_ERR_SUCCESS:
      return PublishResult::kQueued;
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_PROTOCOL:
      return PublishResult::kLater;
    default:  // oversize, payload size, malformed UTF-8, invalid topic, unsupported QoS/retain
      return PublishResult::kRefused;
  }
}

namespace {

bool LoginRefusal(int reason) {
  return reason == MQTT_RC_BAD_USERNAME_OR_PASSWORD || reason == MQTT_RC_NOT_AUTHORIZED ||
         reason == MQTT_RC_BAD_AUTHENTICATION_METHOD || reason == MQTT_RC_BANNED ||
         reason == 4 || reason == 5;  // MQTT 3.1.1: bad user name or password, not authorised
}

bool Contains(const std::vector<std::string>& lines, const char* part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The protocol's keep-alive for a bound of `keepAlive` seconds: libmosquitto
// pings after one keep-alive of silence and gives up after a second one,
// each seen within a second of its loop (and takes no less than 5).
int ProtocolKeepAlive(int keepAlive) { return std::max(5, (keepAlive - 2) / 2); }

}  // namespace

// libmosquitto's callbacks, on the network thread: each becomes an event.
struct MqttCallbacks {
  static void Connect(mosquitto* m, void* self, int rc, int flags, const mosquitto_property*) {
    auto* s = static_cast<MqttSession*>(self);
    MqttEvent e;
    if (rc != 0) {
      e.kind = MqttEvent::kRefused;
      s->refused_ = true;
      if (LoginRefusal(rc)) {
        e.fatal = true;
        e.text = "the broker refused the login for " +
                 (s->options_.user.empty() ? std::string("an anonymous client (no credentials file)")
                                           : s->options_.user) +
                 " (" + mosquitto_reason_string(rc) + ")";
      } else if (rc == MQTT_RC_CLIENTID_NOT_VALID || rc == 2) {
        e.fatal = true;
        e.text = "the broker refused the client id " + s->options_.clientId;
      } else {
        e.text = std::string("the broker refused the connection: ") + mosquitto_reason_string(rc);
      }
      s->fatal_ = s->fatal_ || e.fatal;
      s->Push(std::move(e));
      return;
    }
    s->connectedOnce_ = true;
    s->takenDelay_ = 0;
    // Subscriptions are made at every connection: a session the broker did
    // not keep has none.
    // One SUBSCRIBE for all, so one acknowledgement says they hold.
    std::vector<char*> topics;
    for (const std::string& topic : s->options_.subscriptions)
      topics.push_back(const_cast<char*>(topic.c_str()));
    if (!topics.empty())
      mosquitto_subscribe_multiple(m, nullptr, static_cast<int>(topics.size()), topics.data(), 1,
                                   s->options_.retainAsPublished ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0,
                                   nullptr);
    e.kind = MqttEvent::kConnected;
    e.text = (flags & 1) ? "session present" : "";
    s->Push(std::move(e));
  }
  static void Disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* s = static_cast<MqttSession*>(self);
    if (!s->connectedOnce_) return;  // a refused attempt was said already
    MqttEvent e;
    e.kind = MqttEvent::kLost;
    if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
      e.taken = true;
      s->taken_ = true;
      e.text = "the broker gave the session to another client with the client id " +
               s->options_.clientId;
    } else if (rc == 0) {
      e.text = "disconnected";
    } else if (rc >= 128) {
      e.text = std::string("the broker disconnected the bridge (") + mosquitto_reason_string(rc) + ")";
    } else {
      e.text = "connection lost (" + MqttError(rc) + ")";
    }
    s->Push(std::move(e));
  }
  static void Message(mosquitto*, void* self, const mosquitto_message* m,
                      const mosquitto_property* props) {
    MqttEvent e;
    e.kind = MqttEvent::kMessage;
    e.topic = m->topic ? m->topic : "";
    if (m->payload && m->payloadlen > 0)
      e.payload.assign(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    e.retained = m->retain;
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
      e.responseTopic = response ? response : "";
      free(response);
    }
    void* data = nullptr;
    uint16_t length = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
      if (data) e.correlation.assign(static_cast<const char*>(data), length);
      free(data);
    }
    uint32_t expiry = 0;
    if (mosquitto_property_read_int32(props, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false))
      e.expiry = expiry;
    static_cast<MqttSession*>(self)->Push(std::move(e));
  }
  static void Publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
    MqttEvent e;
    e.kind = MqttEvent::kPublished;
    e.mid = mid;
    e.reason = reason;
    if (reason != 0) e.text = mosquitto_reason_string(reason);
    static_cast<MqttSession*>(self)->Push(std::move(e));
  }
  static void Subscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
    MqttEvent e;
    e.kind = MqttEvent::kSubscribed;
    static_cast<MqttSession*>(self)->Push(std::move(e));
  }
  static void Log(mosquitto*, void* self, int level, const char* text) {
    auto* s = static_cast<MqttSession*>(self);
    if (level == MOSQ_LOG_ERR && text && s->attemptLog_.size() < 8) s->attemptLog_.push_back(text);
  }
};

MqttSession::MqttSession(std::function<void()> wake) : wake_(std::move(wake)) {
  // The library must be initialised before any other call to it; call_once does this once per
  // process, even with several sessions.
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttSession::~MqttSession() {
  // The network thread uses mosq_, so it must have ended before the client is destroyed.
  Stop();
  if (mosq_) mosquitto_destroy(mosq_);
}

bool MqttSession::Start(const MqttOptions& options, std::string* error) {
  options_ = options;
  // Clean start off: the broker keeps the session (subscriptions, QoS 1
  // messages) for the expiry interval given at CONNECT.
  mosq_ = mosquitto_new(options_.clientId.c_str(), false, this);
  if (!mosq_) {
    *error = "cannot make an MQTT client with the client id " + options_.clientId;
    return false;
  }
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // libmosquitto's own window of unacknowledged QoS 1 publications.
  mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, std::max(1, options_.maxInflight));
  // The network thread is ours: libmosquitto then wakes it for every write.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_v5_callback_set(mosq_, &MqttCallbacks::Connect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttCallbacks::Disconnect);
  mosquitto_message_v5_callback_set(mosq_, &MqttCallbacks::Message);
  mosquitto_publish_v5_callback_set(mosq_, &MqttCallbacks::Publish);
  mosquitto_subscribe_v5_callback_set(mosq_, &MqttCallbacks::Subscribe);
  mosquitto_log_callback_set(mosq_, &MqttCallbacks::Log);
  int rc = MOSQ_ERR_SUCCESS;
  if (!options_.willTopic.empty())
    rc = mosquitto_will_set_v5(mosq_, options_.willTopic.c_str(),
                               static_cast<int>(options_.willPayload.size()),
                               options_.willPayload.data(), 1, /*retain=*/true, nullptr);
  if (rc == MOSQ_ERR_SUCCESS && !options_.user.empty())
    rc = mosquitto_username_pw_set(mosq_, options_.user.c_str(), options_.password.c_str());
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = "cannot set the session up: " + MqttError(rc);
    return false;
  }
  if (options_.tls) {
    if (options_.caFile.empty())
      rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    else
      rc = mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_tls_opts_set(mosq_, options_.tlsVerify ? 1 : 0, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, !options_.tlsVerify);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = "cannot set TLS up (CA file " + options_.caFile + "): " + MqttError(rc);
      return false;
    }
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::string MqttSession::ConnectFailure(int rc) const {
  const std::string where = options_.host + ":" + std::to_string(options_.port);
  const std::string head = "cannot connect to " + where + ": ";
  if (rc == MOSQ_ERR_TLS || Contains(attemptLog_, "OpenSSL")) {
    if (Contains(attemptLog_, "host name verification failed"))
      return head + "the broker's certificate is not for the host name " + options_.host +
             " (TLS host name mismatch)";
    if (Contains(attemptLog_, "certificate verify failed"))
      return head + "the broker's certificate is not signed by a CA the bridge trusts (" +
             (options_.caFile.empty() ? std::string("the system's CAs")
                                      : "ca_file " + options_.caFile) +
             "), or it has expired";
    if (Contains(attemptLog_, "wrong version number") ||
        Contains(attemptLog_, "packet length too long") || Contains(attemptLog_, "unexpected eof") ||
        Contains(attemptLog_, "record layer failure") || Contains(attemptLog_, "http request") ||
        attemptLog_.empty())
      return head + "the broker does not answer in TLS there (a plain mqtt:// port?)";
    std::string detail = attemptLog_.front();
    return head + "TLS failed: " + detail;
  }
  return head + MqttError(rc);
}

void MqttSession::Run() {
  mosquitto_property* props = nullptr;
  mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                               static_cast<uint32_t>(options_.sessionExpiry));
  if (options_.maxPacketBytes > 0)
    mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, options_.maxPacketBytes);
  const int keepAlive = ProtocolKeepAlive(options_.keepAlive);
  int delay = 1;
  while (!stop_ && !fatal_) {
    connectedOnce_ = false;
    refused_ = false;
    taken_ = false;
    attemptLog_.clear();
    // Every attempt connects afresh: a reconnect after a failed TLS or DNS
    // step would reuse a half-made state.
    int rc = mosquitto_connect_bind_v5(mosq_, options_.host.c_str(), options_.port, keepAlive,
                                       nullptr, props);
    if (rc == MOSQ_ERR_SUCCESS) {
      // Reads, writes and keeps the connection alive; a write queued by
      // another thread wakes it.
      while (!stop_ && !fatal_ && (rc = mosquitto_loop(mosq_, 1000, 1)) == MOSQ_ERR_SUCCESS) {
      }
    }
    if (stop_ || fatal_) break;
    if (rc != MOSQ_ERR_SUCCESS && !connectedOnce_ && !refused_) {
      MqttEvent e;
      e.kind = MqttEvent::kRefused;
      e.text = ConnectFailure(rc);
      Push(std::move(e));
    }
    if (connectedOnce_) delay = 1;
    int wait = std::max(delay, holdOff_.exchange(0));
    if (taken_) {
      takenDelay_ = takenDelay_ == 0 ? 5 : std::min(takenDelay_ * 2, 300);
      wait = std::max(wait, takenDelay_);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(wait), [this] { return stop_.load(); });
    delay = std::min(delay * 2, std::max(1, options_.reconnectMax));
  }
  mosquitto_property_free_all(&props);
}

PublishResult MqttSession::Publish(const Publication& p, int* mid, std::string* error) {
  if (!mosq_) {
    if (error) *error = "no session";
    return PublishResult::kLater;
  }
  mosquitto_property* props = nullptr;
  if (!p.correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, p.correlation.data(),
                                  static_cast<uint16_t>(std::min<size_t>(p.correlation.size(), 65535)));
  if (!p.responseTopic.empty())
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, p.responseTopic.c_str());
  const int rc = p.payload.size() > static_cast<size_t>(MQTT_MAX_PAYLOAD)
                     ? MOSQ_ERR_PAYLOAD_SIZE
                     : mosquitto_publish_v5(mosq_, mid, p.topic.c_str(),
                                            static_cast<int>(p.payload.size()), p.payload.data(),
                                            p.qos, p.retain, props);
  mosquitto_property_free_all(&props);
  if (rc != MOSQ_ERR_SUCCESS && error) *error = MqttError(rc);
  return PublishResultOf(rc);
}

bool MqttSession::Publish(const std::string& topic, const std::string& payload, int qos,
                          bool retain, const std::string& correlation, int* mid,
                          std::string* error, const std::string& responseTopic) {
  Publication p{topic, payload, qos, retain, correlation, responseTopic};
  return Publish(p, mid, error) == PublishResult::kQueued;
}

// Does nothing without a running thread, so a second call or the destructor's call has no effect.
// It must not run on the network thread, which cannot join itself. The wake function must stay
// usable until the join, because callbacks may still push events.
void MqttSession::Stop() {
  if (!thread_.joinable()) return;
  {
    // stop_ is set under the mutex so that Run cannot test it, miss the notification and then
    // sleep the full delay. It is also set before the disconnect, so that Run leaves instead of
    // reconnecting.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  // Queues DISCONNECT and wakes the loop, which writes it and then ends.
  mosquitto_disconnect_v5(mosq_, 0, nullptr);
  thread_.join();
}

void MqttSession::HoldOff(int seconds) {
  holdOff_ = std::max(1, seconds);
  if (mosq_) mosquitto_disconnect_v5(mosq_, 0, nullptr);
}

// The event is queued before the wake, so the woken thread finds it. The lock is released first,
// so a wake function that calls Take would not deadlock.
void MqttSession::Push(MqttEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  if (wake_) wake_();
}

// Hands over everything queued so far, oldest first, and leaves the queue empty. One Take may
// cover several wakes, so a later wake can find nothing.
std::deque<MqttEvent> MqttSession::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::deque<MqttEvent> out;
  out.swap(events_);
  return out;
}

}  // namespace dorrit_bridge
