// dorrit-bridge's work: the bus watched as a monitor and asked with the
// status query, the device's state and the platform's decisions published on
// the broker, and allowed commands from the broker run on the bus.
//
// One thread (the caller's) runs the bus client's I/O and every decision
// here; the MQTT session's network thread only queues what the broker did
// and wakes the I/O. Losing the router or the broker is never the end: both
// are connected again with a capped back-off, and decisions made while the
// broker is away wait in a bounded queue (the oldest dropped and counted).
#pragma once

#include "BridgeSettings.h"
#include "MqttSession.h"
#include "tools/common/BusClient.h"

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>

namespace dorrit_bridge {

class Bridge {
 public:
  // `log` takes one line per event of note (never a secret).
  Bridge(Settings settings, MqttOptions mqtt, std::ostream& log);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs until SIGINT or SIGTERM: 0 after a clean stop, 1 when the MQTT
  // session could not be set up.
  int Run();

 private:
  struct Queued {
    std::string topic, payload;
  };
  struct PendingCommand {
    std::string what, responseTopic, correlation;
    dorrit_bus::Clock::time_point deadline;
  };

  bool Step();
  dorrit_bus::Clock::time_point NextDeadline() const;
  void ConnectRouter();
  void LoseRouter(const std::string& why);
  void OnMqtt(const MqttEvent& event);
  void OnBroker();
  void OnPackage(const Json::Value& package);
  void OnAnswer(Json::Value response);
  void OnState(const Json::Value& answer);
  void OnCommand(const MqttEvent& event);
  void AskState();
  void PublishState();
  void PublishEvent(const std::string& topic, const std::string& payload);
  void Answer(const std::string& responseTopic, const std::string& correlation,
              const std::string& body);
  void Log(const std::string& line);

  Settings settings_;
  MqttOptions mqttOptions_;
  std::ostream& log_;
  // The client's I/O is what the session's thread wakes: it outlives the session.
  dorrit_bus::BusClient client_;
  MqttSession mqtt_;
  bool stop_ = false;
  bool retime_ = false;

  dorrit_bus::Link* monitor_ = nullptr;
  dorrit_bus::Link* asker_ = nullptr;
  dorrit_bus::Clock::time_point routerTry_{};
  double routerDelay_ = 0.5;
  bool routerLostLogged_ = false;

  bool brokerUp_ = false;
  std::deque<Queued> queue_;
  uint64_t dropped_ = 0;
  uint64_t decisions_ = 0;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;

  bool dirty_ = false;
  std::string statusSeq_;
  dorrit_bus::Clock::time_point statusDeadline_{};
  dorrit_bus::Clock::time_point lastAsk_{};
  Json::Value stateContent_;
  std::string stateDoc_;
  std::string front_;
  bool haveState_ = false;
  bool statePublished_ = false;
  std::string frontPublished_;
  bool frontKnown_ = false;

  std::map<std::string, PendingCommand> commands_;
};

}  // namespace dorrit_bridge
