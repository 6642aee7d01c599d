// dorrit-fleet's service: the broker read through the bridge's MQTT session
// (its network thread queues what arrives and wakes the Asio loop here),
// the fleet kept in a FleetHub, and the page and /metrics served by a
// FleetServer. One thread (the caller's) runs the Asio loop: the broker's
// messages, the once-a-second pruning and the signals.
#pragma once

#include "FleetHub.h"
#include "FleetServer.h"
#include "FleetSettings.h"
#include "MqttSession.h"
#include "os/Memory.h"

#include <asio.hpp>

#include <ostream>
#include <string>

namespace dorrit_fleet {

// The bridge's MQTT options for a reader of dorrit/+/#: the settings' broker,
// TLS and credentials, the given client id, and the largest packet the
// broker may send just above the payload bound. False with a reason.
bool MqttOptionsFor(const Settings& settings, const std::string& clientId,
                    dorrit_bridge::MqttOptions* out, std::string* error);

// Escapes a text from outside for a log line: control bytes and bytes of
// invalid UTF-8 become \xNN; at most `bound` bytes are kept.
std::string LogSafe(const std::string& text, size_t bound = 200);

class FleetService {
 public:
  FleetService(Settings settings, dorrit_bridge::MqttOptions mqtt, std::string token,
               std::ostream& log);
  ~FleetService();
  FleetService(const FleetService&) = delete;
  FleetService& operator=(const FleetService&) = delete;

  // Runs until SIGINT or SIGTERM: 0 after a clean stop, 1 when it could not
  // start (the address taken, the MQTT session refused).
  int Run();

 private:
  void Pump();
  void Tick();
  void Log(const std::string& line);

  Settings settings_;
  dorrit_bridge::MqttOptions mqttOptions_;
  std::string token_;
  std::ostream& log_;
  asio::io_context io_;
  asio::steady_timer tick_;
  FleetHub hub_;
  FleetServer server_;
  // Wakes io_, so it is declared after it and stopped before it goes.
  dorrit_bridge::MqttSession mqtt_;
  bool connected_ = false;
  uint64_t refusedLogged_ = 0;
  // The page's snapshots and /metrics are documents of a few hundred bytes a
  // room, built on the server's many threads; their freed memory goes back
  // every 10 s instead of staying in each thread's arena.
  TavrinBoard::os::PrivateHeap heap_;
  unsigned ticks_ = 0;
};

}  // namespace dorrit_fleet
