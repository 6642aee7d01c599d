// dorrit-bridge's work: the bus watched as a monitor and asked with the
// status query, the device's state and the platform's decisions published on
// the broker, and allowed commands from the broker run on the bus.
//
// One thread (the caller's) runs the bus client's I/O and every decision
// here; the MQTT session (an MqttLink) only queues what the broker did and
// wakes the I/O. Losing the router or the broker is never the end: both are
// connected again with a capped back-off. Decisions go out in order through
// a queue bounded in count and bytes (the oldest dropped and counted), and
// at most max_inflight of them are in the session's hands at once, so a
// stalled broker costs at most those bounds; one the broker cannot take is
// logged, counted and skipped, never held at the head of the queue.
#pragma once

#include "BridgeSettings.h"
#include "MqttLink.h"
#include "tools/common/BusClient.h"

#include <json/json.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace dorrit_bridge {

class Bridge {
 public:
  // `log` takes one line per event of note (never a secret; outside text
  // escaped). `maker` makes the MQTT session: MqttSession when empty.
  Bridge(Settings settings, MqttOptions mqtt, std::ostream& log, MqttLinkMaker maker = {});
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Runs until SIGINT or SIGTERM: 0 after a clean stop, 1 when the MQTT
  // session could not be set up or kept (a refused login, a session that
  // another bridge keeps taking).
  int Run();

  // The loop's parts, public for the bridge's own tests, which drive a
  // Bridge on a scripted MqttLink: Start sets the session up (false, logged,
  // when it cannot); Step handles whatever became ready and returns true
  // when the loop must stop or time its wait again; OnPackage takes one
  // package the monitor connection received.
  bool Start();
  bool Step();
  void OnPackage(const Json::Value& package);
  bool Stopping() const { return stop_; }
  int ExitCode() const { return exitCode_; }
  size_t QueuedEvents() const { return queue_.size(); }
  size_t QueuedBytes() const { return queueBytes_; }

 private:
  struct Pending {
    Publication publication;
    std::string what;  // for the log: "events/Activate (seq 3)"
  };
  struct PendingCommand {
    std::string what, responseTopic, correlation;
    dorrit_bus::Clock::time_point deadline;
  };
  // A retained topic whose latest value alone matters: one publication in
  // the session's hands at a time, the newest value waiting behind it.
  struct Slot {
    std::string topic, payload;
    bool waiting = false;  // payload not handed over yet
    int mid = -1;          // the publication in the session's hands
  };

  dorrit_bus::Clock::time_point NextDeadline() const;
  void ConnectRouter();
  bool HeldByRouter(dorrit_bus::Link* monitor, dorrit_bus::Link* asker,
                    dorrit_bus::Clock::time_point by, std::string* reason);
  void LoseRouter(const std::string& why);
  void OnMqtt(const MqttEvent& event);
  void OnBroker();
  void OnAnswer(Json::Value response);
  void OnState(const Json::Value& answer);
  void OnCommand(const MqttEvent& event);
  void OnMark(const MqttEvent& event);
  void TakenOver(const std::string& by);
  void AskState();
  void PublishState();
  void UpdateFront();
  void SetSlot(Slot* slot, const std::string& payload);
  void FlushSlot(Slot* slot);
  void PublishEvent(const std::string& topic, const std::string& payload, const std::string& what);
  void PublishBus(const std::string& line);
  void Drain();
  void ReportDropped(bool away);
  void Answer(const std::string& responseTopic, const std::string& correlation,
              const std::string& body);
  std::string NextKey();
  void Log(const std::string& line);

  Settings settings_;
  MqttOptions mqttOptions_;
  std::ostream& log_;
  MqttLinkMaker maker_;
  // The client's I/O is what the session's thread wakes: it outlives the session.
  dorrit_bus::BusClient client_;
  std::unique_ptr<MqttLink> mqtt_;
  bool stop_ = false;
  bool retime_ = false;
  int exitCode_ = 0;

  dorrit_bus::Link* monitor_ = nullptr;
  dorrit_bus::Link* asker_ = nullptr;
  dorrit_bus::Clock::time_point routerTry_{};
  double routerDelay_ = 0.5;
  bool routerLostLogged_ = false;
  uint64_t keys_ = 0;  // the bridge's requests on the bus: "BR1", "BR2", ...

  bool brokerUp_ = false;
  std::string lastRefusal_;  // said once until it changes or a connection succeeds
  int takeovers_ = 0;
  // This run's mark on the retained "bridge" topic: a mark of another run
  // seen there after our own means another bridge took the session.
  std::string instance_;
  bool sawOwnMark_ = false;
  std::deque<Pending> queue_;
  size_t queueBytes_ = 0;
  bool heldMuch_ = false;                       // the queue held much: give memory back once drained
  std::map<int, std::string> inflight_;         // QoS 1 events in the session's hands, by mid
  std::map<int, size_t> busInflight_;           // QoS 0 bus lines not written yet, by mid: bytes
  size_t busBytes_ = 0;
  uint64_t busDropped_ = 0;
  uint64_t dropped_ = 0;
  uint64_t decisions_ = 0;
  int offlineMid_ = -1;
  bool offlineAcked_ = false;

  bool dirty_ = false;
  std::string statusSeq_;
  dorrit_bus::Clock::time_point statusDeadline_{};
  dorrit_bus::Clock::time_point lastAsk_{};
  Json::Value answer_;  // the platform's last answer to the status query
  Json::Value stateContent_;
  bool haveState_ = false;
  std::string front_;           // the application in front ("" none)
  bool frontKnown_ = false;     // front_ has been decided at least once
  std::string broughtForward_;  // the application the platform last activated, until one reports its start
  Slot state_, frontSlot_;

  std::map<std::string, PendingCommand> commands_;
};

}  // namespace dorrit_bridge
