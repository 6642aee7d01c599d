#include "Bridge.h"

#include "BridgeTopics.h"
#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/Recording.h"
#include "tools/buscore/StatusKeys.h"

#include <csignal>

namespace dorrit_bridge {

using dorrit_bus::After;
using dorrit_bus::Clock;
using dorrit_bus::Link;
using dorrit_bus::CompactJson;
using dorrit_bus::Member;
using dorrit_bus::Text;

namespace {
// The status query and the commands wait this long for the platform.
constexpr unsigned kAnswerSeconds = 5;
}  // namespace

Bridge::Bridge(Settings settings, MqttOptions mqtt, std::ostream& log)
    : settings_(std::move(settings)),
      mqttOptions_(std::move(mqtt)),
      log_(log),
      mqtt_([this] { asio::post(client_.Io(), [] {}); }) {}

Bridge::~Bridge() { mqtt_.Stop(); }

void Bridge::Log(const std::string& line) {
  log_ << dorrit_bus::ClockText(std::chrono::system_clock::now()) << " " << line << std::endl;
}

int Bridge::Run() {
  const std::string device = settings_.device;
  mqttOptions_.willTopic = Topic(device, "online");
  mqttOptions_.willPayload = "false";
  // Every cmd/ level, so an unknown command is refused with a reason too.
  mqttOptions_.subscriptions = {Topic(device, "cmd/+")};
  std::string reason;
  if (!mqtt_.Start(mqttOptions_, &reason)) {
    Log("cannot start: " + reason);
    return 1;
  }
  Log("device " + device + ", broker " + settings_.broker + ", router " + settings_.router +
      (settings_.allowEvents.empty() && settings_.allowQueries.empty()
           ? ", no command allowed"
           : ", commands allowed: " + [&] {
               std::string s;
               for (const auto& a : settings_.allowEvents) s += (s.empty() ? "" : " ") + a;
               for (const auto& q : settings_.allowQueries) s += (s.empty() ? "query " : " query ") + q;
               return s;
             }()));

  if (mqttOptions_.tls && !mqttOptions_.tlsVerify)
    Log("warning: the broker's certificate is NOT checked (tls_verify = 0)");
  asio::signal_set signals(client_.Io(), SIGINT, SIGTERM);
  signals.async_wait([this](const asio::error_code& ec, int) {
    if (!ec) stop_ = true;
  });
  routerTry_ = Clock::now();
  while (!stop_) {
    retime_ = false;
    if (Step()) continue;
    client_.RunUntil([this] { return Step(); }, NextDeadline());
  }

  // A clean stop says so itself (the last will is for a vanishing bridge),
  // and waits a little for the broker to take it.
  Log("stopping");
  if (brokerUp_) {
    offlineAcked_ = false;
    std::string ignored;
    if (mqtt_.Publish(Topic(device, "online"), "false", 1, true, "", &offlineMid_, &ignored))
      client_.RunUntil(
          [this] {
            for (const MqttEvent& e : mqtt_.Take())
              if (e.kind == MqttEvent::kPublished && e.mid == offlineMid_) offlineAcked_ = true;
            return offlineAcked_;
          },
          After(3));
  }
  mqtt_.Stop();
  client_.CloseAll();
  signals.cancel();
  Log("stopped");
  return 0;
}

// Everything that became ready: the broker's events, the routed packages,
// the answers, then the timers. True when the wait must be timed again.
bool Bridge::Step() {
  for (const MqttEvent& e : mqtt_.Take()) OnMqtt(e);
  if (monitor_) {
    auto& inbox = monitor_->Inbox();
    while (!inbox.empty()) {
      Json::Value p = std::move(inbox.front());
      inbox.pop_front();
      OnPackage(p);
    }
    monitor_->Notes().clear();
  }
  if (asker_) {
    auto& inbox = asker_->Inbox();
    while (!inbox.empty()) {
      Json::Value p = std::move(inbox.front());
      inbox.pop_front();
      OnAnswer(std::move(p));
    }
    asker_->Notes().clear();
  }
  if ((monitor_ && !monitor_->IsOpen()) || (asker_ && !asker_->IsOpen()))
    LoseRouter(monitor_->IsOpen() ? asker_->Error() : monitor_->Error());

  const Clock::time_point now = Clock::now();
  if (!monitor_ && now >= routerTry_) ConnectRouter();
  if (!statusSeq_.empty() && now >= statusDeadline_) {
    Log("no answer to the status query from " + settings_.platform);
    statusSeq_.clear();
    dirty_ = true;
    retime_ = true;
  }
  for (auto it = commands_.begin(); it != commands_.end();) {
    if (now < it->second.deadline) {
      ++it;
      continue;
    }
    Log("no answer from " + settings_.platform + " to " + it->second.what);
    Answer(it->second.responseTopic, it->second.correlation,
           RefusalBody("no answer from the platform"));
    it = commands_.erase(it);
  }
  if (dirty_ && monitor_ && statusSeq_.empty() &&
      now >= lastAsk_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(settings_.stateInterval)))
    AskState();
  return stop_ || retime_;
}

Clock::time_point Bridge::NextDeadline() const {
  Clock::time_point next = After(3600);
  auto sooner = [&](Clock::time_point t) {
    if (t < next) next = t;
  };
  if (!monitor_) sooner(routerTry_);
  if (!statusSeq_.empty()) sooner(statusDeadline_);
  for (const auto& c : commands_) sooner(c.second.deadline);
  if (dirty_ && monitor_ && statusSeq_.empty())
    sooner(lastAsk_ + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(settings_.stateInterval)));
  return next;
}

void Bridge::ConnectRouter() {
  std::string reason;
  const Clock::time_point by = After(2);
  Link* monitor = nullptr;
  Link* asker = nullptr;
  if (client_.Resolve(settings_.router, by, &reason)) {
    monitor = client_.Connect("Monitor-bridge-" + dorrit_bus::GenSequence(), by, &reason);
    if (monitor) asker = client_.Connect("dorrit-bridge-" + dorrit_bus::GenSequence(), by, &reason);
  }
  if (!monitor || !asker) {
    if (monitor) client_.Close(monitor);
    if (!routerLostLogged_) Log("waiting for the router: " + reason);
    routerLostLogged_ = true;
    routerTry_ = After(routerDelay_);
    routerDelay_ = std::min(routerDelay_ * 2, 10.0);
    retime_ = true;
    return;
  }
  monitor_ = monitor;
  asker_ = asker;
  routerDelay_ = 0.5;
  routerLostLogged_ = false;
  Log("on the bus at " + client_.Endpoint() + " as " + monitor_->Name() + " and " + asker_->Name());
  dirty_ = true;
  lastAsk_ = Clock::time_point{};
  retime_ = true;
}

void Bridge::LoseRouter(const std::string& why) {
  Log("router lost (" + why + "); connecting again");
  client_.Close(monitor_);
  client_.Close(asker_);
  monitor_ = asker_ = nullptr;
  statusSeq_.clear();
  for (auto& c : commands_)
    Answer(c.second.responseTopic, c.second.correlation, RefusalBody("the router was lost"));
  commands_.clear();
  routerTry_ = After(routerDelay_);
  retime_ = true;
}

void Bridge::OnMqtt(const MqttEvent& e) {
  switch (e.kind) {
    case MqttEvent::kConnected:
      brokerUp_ = true;
      Log("connected to the broker " + settings_.broker +
          (e.text.empty() ? std::string(" (new session)") : " (" + e.text + ")"));
      OnBroker();
      break;
    case MqttEvent::kRefused:
      Log(e.text);
      break;
    case MqttEvent::kLost:
      if (brokerUp_) Log("broker lost: " + e.text + "; events wait in the queue");
      brokerUp_ = false;
      break;
    case MqttEvent::kMessage:
      OnCommand(e);
      break;
    case MqttEvent::kPublished:
      if (e.mid == offlineMid_) offlineAcked_ = true;
      break;
  }
}

// At every connection: online, the last state known, a fresh one asked for,
// then what waited, then how much did not fit.
void Bridge::OnBroker() {
  std::string ignored;
  mqtt_.Publish(Topic(settings_.device, "online"), "true", 1, true, "", nullptr, &ignored);
  statePublished_ = false;
  frontKnown_ = false;
  if (haveState_) PublishState();
  dirty_ = true;
  retime_ = true;
  const size_t waited = queue_.size();
  while (brokerUp_ && !queue_.empty()) {
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    if (!mqtt_.Publish(q.topic, q.payload, 1, false, "", nullptr, &ignored)) {
      queue_.push_front(std::move(q));
      break;
    }
  }
  if (waited > 0) Log("sent " + std::to_string(waited - queue_.size()) + " events that waited");
  if (dropped_ > 0) {
    Log("dropped " + std::to_string(dropped_) + " events while the broker was away (queue bound " +
        std::to_string(settings_.queueBound) + ")");
    mqtt_.Publish(Topic(settings_.device, "dropped"),
                  DroppedBody(dropped_, dorrit_bus::NowMicros()), 1, false, "", nullptr, &ignored);
    dropped_ = 0;
  }
}

void Bridge::OnPackage(const Json::Value& p) {
  const int64_t us = dorrit_bus::NowMicros();
  if (settings_.bus && brokerUp_) {
    std::string ignored;
    mqtt_.Publish(Topic(settings_.device, "bus"), dorrit_bus::RecordLine(us, p), 0, false, "",
                  nullptr, &ignored);
  }
  Decision d;
  if (DecisionOf(p, settings_.platform, us, decisions_ + 1, &d)) {
    ++decisions_;
    PublishEvent(Topic(settings_.device, "events/" + d.action), CompactJson(d.payload));
  }
  if (MayChangeState(p, settings_.platform)) {
    dirty_ = true;
    retime_ = true;
  }
  if (Text(p, "ReqType") == "RegTrace" && Text(p, "Sender") == settings_.platform) {
    // A platform that (re)joined the bus never saw a query sent before: ask again now.
    statusSeq_.clear();
    lastAsk_ = Clock::time_point{};
  }
}

void Bridge::PublishEvent(const std::string& topic, const std::string& payload) {
  std::string ignored;
  if (brokerUp_ && queue_.empty() && mqtt_.Publish(topic, payload, 1, false, "", nullptr, &ignored))
    return;
  queue_.push_back({topic, payload});
  while (queue_.size() > static_cast<size_t>(settings_.queueBound)) {
    queue_.pop_front();
    ++dropped_;
  }
}

void Bridge::AskState() {
  std::string reason;
  const Json::Value request =
      dorrit_bus::MakeRequest(asker_->Name(), settings_.platform, "Query",
                              dorrit_bus::QueryParameter(dorrit_bus::StatusKeys()), true,
                              kAnswerSeconds);
  dirty_ = false;
  lastAsk_ = Clock::now();
  if (!client_.Send(asker_, request, &reason)) return;  // the loss is seen by Step
  statusSeq_ = Text(request, "Sequence");
  statusDeadline_ = After(kAnswerSeconds + 1);
  retime_ = true;
}

void Bridge::OnAnswer(Json::Value response) {
  if (Text(response, "MsgType") != "Response") return;
  const std::string seq = Text(response, "Sequence");
  if (!statusSeq_.empty() && seq == statusSeq_) {
    statusSeq_.clear();
    retime_ = true;
    if (Text(response, "Result") != "Success") {
      Log("the status query was answered " + Text(response, "Result") + " " +
          Text(response, "ErrMsg"));
      return;
    }
    OnState(Member(response, "Parameter"));
    return;
  }
  auto it = commands_.find(seq);
  if (it == commands_.end()) return;
  Log("answered " + it->second.what + ": " + Text(response, "Result"));
  Answer(it->second.responseTopic, it->second.correlation, AnswerBody(response));
  commands_.erase(it);
  retime_ = true;
}

void Bridge::OnState(const Json::Value& answer) {
  Json::Value content = StateContent(answer);
  if (haveState_ && content == stateContent_ && statePublished_) return;
  stateContent_ = std::move(content);
  stateDoc_ = CompactJson(StateDocument(answer, dorrit_bus::NowMicros()));
  front_ = FrontOf(answer);
  haveState_ = true;
  statePublished_ = false;
  if (brokerUp_) PublishState();
}

void Bridge::PublishState() {
  std::string reason;
  if (!mqtt_.Publish(Topic(settings_.device, "state"), stateDoc_, 1, true, "", nullptr, &reason))
    return;
  statePublished_ = true;
  if (frontKnown_ && front_ == frontPublished_) return;
  if (mqtt_.Publish(Topic(settings_.device, "front"), front_, 1, true, "", nullptr, &reason)) {
    frontPublished_ = front_;
    frontKnown_ = true;
  }
}

void Bridge::OnCommand(const MqttEvent& e) {
  const std::string prefix = Topic(settings_.device, "cmd/");
  const std::string leaf = e.topic.rfind(prefix, 0) == 0 ? e.topic.substr(prefix.size()) : e.topic;
  auto refuse = [&](const std::string& why) {
    Log("refused " + e.topic + ": " + why);
    Answer(e.responseTopic, e.correlation, RefusalBody(why));
  };
  if (e.retained) return refuse("a retained command is never run");
  Command c;
  std::string reason;
  if (!ParseCommand(leaf, e.payload, settings_, &c, &reason)) return refuse(reason);
  if (!asker_) return refuse("the platform is not reachable (no router)");
  const Json::Value request = CommandRequest(c, asker_->Name(), settings_.platform, kAnswerSeconds);
  const std::string what = c.query ? "cmd/query" : "cmd/event " + c.action;
  if (!client_.Send(asker_, request, &reason)) return refuse("the router was lost");
  Log("running " + what + " from the broker");
  commands_[Text(request, "Sequence")] = {what, e.responseTopic, e.correlation,
                                          After(kAnswerSeconds + 1)};
  retime_ = true;
}

void Bridge::Answer(const std::string& responseTopic, const std::string& correlation,
                    const std::string& body) {
  if (responseTopic.empty()) return;
  std::string reason;
  if (!mqtt_.Publish(responseTopic, body, 1, false, correlation, nullptr, &reason))
    Log("cannot answer on " + responseTopic + ": " + reason);
}

}  // namespace dorrit_bridge
