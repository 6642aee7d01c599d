/*
 * Runs an MQTT 5 client on a thread of its own and turns what the broker does into events for
 * another thread. The libmosquitto callbacks copy their data into an MqttEvent, Push queues it
 * under the mutex and calls the wake function, and the owner collects the queue with Take. Start
 * prepares the client and launches Run, which connects, loops and reconnects with a growing delay
 * until Stop. Publish hands messages to libmosquitto from the owner's side and is of use only
 * after Start.
 */
#include "MqttSession.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>

namespace dorrit_bridge {

std::string MqttError(int rc) {
  // For this code mosquitto_strerror describes the current errno, so the text fits only while no
  // later call has changed it.
  if (rc == MOSQ_ERR_ERRNO) return std::string("system error: ") + mosquitto_strerror(rc);
  return mosquitto_strerror(rc);
}

// libmosquitto's callbacks, on the network thread: each becomes an event.
struct MqttCallbacks {
  static void Connect(mosquitto* m, void* self, int rc, int flags, const mosquitto_property*) {
    auto* s = static_cast<MqttSession*>(self);
    MqttEvent e;
    // connectedOnce_ stays false on a refusal, so Run goes on lengthening its delay instead of
    // starting again from one second.
    if (rc != 0) {
      e.kind = MqttEvent::kRefused;
      e.text = std::string("the broker refused the connection: ") + mosquitto_reason_string(rc);
      s->Push(std::move(e));
      return;
    }
    // Tells Run that this attempt reached the broker: the delay goes back to one second, and the
    // end of the connection is not reported as a failure to connect.
    s->connectedOnce_ = true;
    // Subscriptions are made at every connection: a session the broker did
    // not keep has none.
    for (const std::string& topic : s->options_.subscriptions)
      mosquitto_subscribe_v5(m, nullptr, topic.c_str(), 1, 0, nullptr);
    // Pushed after the subscribe calls, so these are already handed to libmosquitto when the owner
    // learns of the connection. Bit 0 of flags is the broker's session-present flag.
    e.kind = MqttEvent::kConnected;
    e.text = (flags & 1) ? "session present" : "";
    s->Push(std::move(e));
  }
  // libmosquitto gives 0 when the client itself asked to disconnect; other values mean an
  // unexpected end.
  static void Disconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    MqttEvent e;
    e.kind = MqttEvent::kLost;
    e.text = rc == 0 ? "disconnected" : "connection lost (" + MqttError(rc) + ")";
    static_cast<MqttSession*>(self)->Push(std::move(e));
  }
  static void Message(mosquitto*, void* self, const mosquitto_message* m,
                      const mosquitto_property* props) {
    MqttEvent e;
    e.kind = MqttEvent::kMessage;
    e.topic = m->topic ? m->topic : "";
    // The payload has no terminating zero and belongs to libmosquitto, which frees it after the
    // callback. It is therefore copied by length, and an empty message leaves the string empty.
    if (m->payload && m->payloadlen > 0)
      e.payload.assign(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen));
    e.retained = m->retain;
    char* response = nullptr;
    // The property readers return allocated copies that the caller must free. When the property is
    // absent the event's field stays empty.
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
      e.responseTopic = response ? response : "";
      free(response);
    }
    void* data = nullptr;
    uint16_t length = 0;
    // Correlation data is binary and may hold zero bytes, so its length is kept and it can be sent
    // back unchanged.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
      if (data) e.correlation.assign(static_cast<const char*>(data), length);
      free(data);
    }
    static_cast<MqttSession*>(self)->Push(std::move(e));
  }
  // mid is the number Publish gave out, which lets the owner match the two. A non-zero reason need
  // not be a failure: MQTT 5 uses 16 for a message accepted without any matching subscriber.
  static void Publish(mosquitto*, void* self, int mid, int reason, const mosquitto_property*) {
    MqttEvent e;
    e.kind = MqttEvent::kPublished;
    e.mid = mid;
    e.reason = reason;
    if (reason != 0) e.text = mosquitto_reason_string(reason);
    static_cast<MqttSession*>(self)->Push(std::move(e));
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

// To be called once per object. The options are copied because the network thread reads them
// later. If a step fails, the destructor frees the client.
bool MqttSession::Start(const MqttOptions& options, std::string* error) {
  options_ = options;
  // Clean start off: the broker keeps the session (subscriptions, QoS 1
  // messages) for the expiry interval given at CONNECT.
  mosq_ = mosquitto_new(options_.clientId.c_str(), false, this);
  if (!mosq_) {
    *error = "cannot make an MQTT client";
    return false;
  }
  // Properties such as session expiry, response topic and correlation data exist only in MQTT 5,
  // so the version is set before connecting.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // The network thread is ours: libmosquitto then wakes it for every write.
  mosquitto_threaded_set(mosq_, true);
  mosquitto_connect_v5_callback_set(mosq_, &MqttCallbacks::Connect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttCallbacks::Disconnect);
  mosquitto_message_v5_callback_set(mosq_, &MqttCallbacks::Message);
  mosquitto_publish_v5_callback_set(mosq_, &MqttCallbacks::Publish);
  int rc = MOSQ_ERR_SUCCESS;
  // The will travels in the CONNECT packet and must be set before the thread starts. It is sent
  // with QoS 1 and retained.
  if (!options_.willTopic.empty())
    rc = mosquitto_will_set_v5(mosq_, options_.willTopic.c_str(),
                               static_cast<int>(options_.willPayload.size()),
                               options_.willPayload.data(), 1, true, nullptr);
  if (rc == MOSQ_ERR_SUCCESS && !options_.user.empty())
    rc = mosquitto_username_pw_set(mosq_, options_.user.c_str(), options_.password.c_str());
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = "cannot set the session up: " + MqttError(rc);
    return false;
  }
  if (options_.tls) {
    // Without a CA file the system's certificates are used. The next two calls both follow
    // tlsVerify: one governs the check of the certificate, the other the match of its host name.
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
  // Started last, so the client is fully set up before the thread touches it, and after a failed
  // Start there is no thread for Stop to join.
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Each round makes one connection attempt, serves the connection until it ends, then waits. Only
// this thread connects and runs the loop.
void MqttSession::Run() {
  mosquitto_property* props = nullptr;
  mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                               static_cast<uint32_t>(options_.sessionExpiry));
  int delay = 1;
  bool first = true;
  while (!stop_) {
    connectedOnce_ = false;
    int rc = first ? mosquitto_connect_bind_v5(mosq_, options_.host.c_str(), options_.port,
                                               options_.keepAlive, nullptr, props)
                   : mosquitto_reconnect(mosq_);
    // mosquitto_loop waits at most 1000 ms, so stop_ is looked at about once a second even on a
    // quiet connection. After MOSQ_ERR_INVAL first stays true, and the next round makes the full
    // connect call again.
    if (rc == MOSQ_ERR_SUCCESS) {
      first = false;
      // Reads, writes and keeps the connection alive; a write queued by
      // another thread wakes it.
      while (!stop_ && (rc = mosquitto_loop(mosq_, 1000, 1)) == MOSQ_ERR_SUCCESS) {
      }
    } else if (rc != MOSQ_ERR_INVAL) {
      // A failed first connection has stored its address for the reconnects.
      first = false;
    }
    if (stop_) break;
    // Once a connection has been accepted, its loss is reported by the Disconnect callback, so
    // only failed attempts are reported here.
    if (rc != MOSQ_ERR_SUCCESS && !connectedOnce_) {
      MqttEvent e;
      e.kind = MqttEvent::kRefused;
      e.text = "cannot connect to " + options_.host + ":" + std::to_string(options_.port) + ": " +
               MqttError(rc);
      Push(std::move(e));
    }
    if (connectedOnce_) delay = 1;
    std::unique_lock<std::mutex> lock(mutex_);
    // Stop can cut the wait short. With reconnectMax 30 the waits between failed attempts are 1,
    // 2, 4, 8, 16, 30 and then 30 seconds; the inner max keeps a cap of 0 from removing the wait.
    cv_.wait_for(lock, std::chrono::seconds(delay), [this] { return stop_.load(); });
    delay = std::min(delay * 2, std::max(1, options_.reconnectMax));
  }
  mosquitto_property_free_all(&props);
}

// True means that libmosquitto took the message, not that the broker has it; that is told later by
// a kPublished event with the same mid. error may be null.
bool MqttSession::Publish(const std::string& topic, const std::string& payload, int qos,
                          bool retain, const std::string& correlation, int* mid,
                          std::string* error, const std::string& responseTopic) {
  if (!mosq_) {
    if (error) *error = "no session";
    return false;
  }
  mosquitto_property* props = nullptr;
  // The length field of binary data has two bytes. Without the limit, a size of 65536 would become
  // 0 in the cast; longer data is cut to 65535 bytes.
  if (!correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<uint16_t>(std::min<size_t>(correlation.size(), 65535)));
  if (!responseTopic.empty())
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
  const int rc = mosquitto_publish_v5(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                      payload.data(), qos, retain, props);
  // libmosquitto copies what it needs, so the list is freed here whether the call succeeded or
  // not.
  mosquitto_property_free_all(&props);
  if (rc != MOSQ_ERR_SUCCESS) {
    if (error) *error = MqttError(rc);
    return false;
  }
  return true;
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
