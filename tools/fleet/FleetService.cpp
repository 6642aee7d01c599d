/*
 * Carries the broker's events into the hub, from which the HTTP server's threads answer. The MQTT
 * session only posts a wake to io_; Pump then takes the queued events on the loop's thread and
 * applies them, while Tick prunes the hub every second. connected_, refusedLogged_ and ticks_ are
 * touched by that thread alone and need no lock. Run starts the server, then the session, then the
 * loop, and afterwards stops the session before the server.
 */
#include "FleetService.h"

#include "BridgeSettings.h"
#include "FleetMessages.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace dorrit_fleet {

namespace {
// Room in a packet from the broker besides the payload: a topic of the
// fleet's form ("dorrit/<device>/events/<Action>") and the header.
constexpr size_t kPacketRoom = 2048;
}  // namespace

bool MqttOptionsFor(const Settings& s, const std::string& clientId,
                    dorrit_bridge::MqttOptions* out, std::string* error) {
  dorrit_bridge::BrokerAddress address;
  if (!dorrit_bridge::ParseBroker(s.broker, &address, error)) return false;
  dorrit_bridge::MqttOptions m;
  m.host = address.host;
  m.port = address.port;
  m.tls = address.tls;
  m.caFile = s.caFile;
  m.tlsVerify = s.tlsVerify;
  m.clientId = clientId;
  m.keepAlive = s.keepAlive;
  // What the fleet keeps lives in memory: a session the broker kept would
  // only replay what a fresh subscription gets from the retained topics.
  m.sessionExpiry = 0;
  m.reconnectMax = s.reconnectMax;
  m.subscriptions = {"dorrit/+/#"};
  // Messages past the payload bound are refused unread anyway: the broker
  // is told not to send them, so none is ever held here whole.
  m.maxPacketBytes = static_cast<uint32_t>(kMaxPayload + kPacketRoom);
  if (!s.credentialsFile.empty() &&
      !dorrit_bridge::ReadCredentials(s.credentialsFile, &m.user, &m.password, error))
    return false;
  *out = std::move(m);
  return true;
}

std::string LogSafe(const std::string& text, size_t bound) {
  const std::string cut = text.substr(0, bound);
  // Judged after the cut: a bound that splits a character makes the whole text invalid, and then
  // every byte from 0x80 up is escaped. With a bound of 2, "aé" comes out as "a\xc3...".
  const bool utf8 = ValidUtf8(cut);
  std::string out;
  for (unsigned char c : cut) {
    // The backslash is escaped as well, or a text holding the four characters \x0a would look like
    // an escaped line feed.
    if (c < 0x20 || c == 0x7f || c == '\\' || (!utf8 && c >= 0x80)) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > bound) out += "...";
  return out;
}

// The members are built in the order the class declares them: settings_ is filled before hub_
// reads maxRooms from it, and io_ exists before the callback that posts to it.
FleetService::FleetService(Settings settings, dorrit_bridge::MqttOptions mqtt, std::string token,
                           std::ostream& log)
    : settings_(std::move(settings)),
      mqttOptions_(std::move(mqtt)),
      token_(std::move(token)),
      log_(log),
      tick_(io_),
      hub_(static_cast<size_t>(settings_.maxRooms)),
      server_(hub_),
      mqtt_([this] { asio::post(io_, [this] { Pump(); }); }) {}

FleetService::~FleetService() {
  mqtt_.Stop();
  server_.Stop();
}

void FleetService::Log(const std::string& line) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &tm);
  log_ << when << " " << line << std::endl;
}

void FleetService::Pump() {
  std::deque<BrokerMessage> batch;
  for (dorrit_bridge::MqttEvent& e : mqtt_.Take()) {
    switch (e.kind) {
      case dorrit_bridge::MqttEvent::kMessage: {
        BrokerMessage m;
        m.topic = std::move(e.topic);
        m.payload = std::move(e.payload);
        m.retained = e.retained;
        batch.push_back(std::move(m));
        break;
      }
      case dorrit_bridge::MqttEvent::kConnected:
        // Messages are applied before the change that followed them. For message, loss, message,
        // the first reaches the hub before SetBroker(false) and the second after it.
        if (!batch.empty()) hub_.Apply(batch, NowMicros()), batch.clear();
        connected_ = true;
        hub_.SetBroker(true, NowMicros());
        Log("connected to " + settings_.broker + ", reading dorrit/+/#");
        break;
      case dorrit_bridge::MqttEvent::kRefused:
      case dorrit_bridge::MqttEvent::kLost:
        if (!batch.empty()) hub_.Apply(batch, NowMicros()), batch.clear();
        // A loss is logged once, while connected_ still tells the state before it; further losses
        // without a connection between stay quiet, refusals do not.
        if (connected_ || e.kind == dorrit_bridge::MqttEvent::kRefused)
          Log((e.kind == dorrit_bridge::MqttEvent::kRefused ? "refused by " : "lost ") +
              settings_.broker + ": " + LogSafe(e.text));
        connected_ = false;
        hub_.SetBroker(false, NowMicros());
        break;
      default:  // acknowledgements: the fleet publishes nothing
        break;
    }
  }
  if (batch.empty()) return;
  // Refusals are counted in /metrics; the first few are also logged.
  if (refusedLogged_ < 20) {
    // A throwaway model finds the reason without touching the hub. It holds one room, so a batch
    // about two devices can meet kRooms here alone, which is why that reason is skipped.
    FleetModel probe(1);
    for (const BrokerMessage& m : batch) {
      Refusal why = Refusal::kNone;
      probe.Apply(m.topic, m.payload, m.retained, 0, &why);
      // The counter moves last, so only real refusals use it up: of 25 in one batch, 20 are logged
      // and the next batch skips the probe.
      if (why != Refusal::kNone && why != Refusal::kRooms && refusedLogged_++ < 20)
        Log(std::string("refused a message (") + RefusalName(why) + ") on " + LogSafe(m.topic));
    }
  }
  hub_.Apply(batch, NowMicros());
}

void FleetService::Tick() {
  hub_.Prune(NowMicros());
  if (++ticks_ % 10 == 0) heap_.ReturnFreeMemory();
  tick_.expires_after(std::chrono::seconds(1));
  tick_.async_wait([this](const asio::error_code& ec) {
    if (!ec) Tick();
  });
}

int FleetService::Run() {
  ListenAddress listen;
  std::string error;
  if (!ParseListen(settings_.listen, &listen, &error)) {
    Log(error);
    return 1;
  }
  ServerOptions so;
  so.host = listen.host;
  so.port = listen.port;
  so.token = token_;
  so.maxStreams = static_cast<size_t>(settings_.maxStreams);
  // Started before the session, so a taken address is reported without the broker being contacted.
  if (!server_.Start(so, &error)) {
    Log(error);
    return 1;
  }
  if (!mqtt_.Start(mqttOptions_, &error)) {
    Log("cannot start: " + error);
    return 1;
  }
  if (mqttOptions_.tls && !mqttOptions_.tlsVerify)
    Log("warning: the broker's certificate is NOT checked (tls_verify = 0)");
  // The page's address, in the form the tests and the demo read.
  Log("serving http://" + listen.host + ":" + std::to_string(server_.Port()) + "/" +
      (token_.empty() ? "" : " (a token is needed on every request)"));
  asio::signal_set signals(io_, SIGINT, SIGTERM);
  // Asio calls this from io_.run(), not inside the signal handler itself, so ordinary calls are
  // allowed.
  signals.async_wait([this](const asio::error_code&, int) {
    tick_.cancel();
    io_.stop();
  });
  Tick();
  io_.run();
  mqtt_.Stop();
  server_.Stop();
  Log("stopped");
  return 0;
}

}  // namespace dorrit_fleet
