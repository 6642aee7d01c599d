#include "Bridge.h"

#include "BridgeTopics.h"
#include "MqttSession.h"
#include "os/Memory.h"
#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/Recording.h"
#include "tools/buscore/StatusKeys.h"

#include <algorithm>
#include <csignal>

namespace dorrit_bridge {

using dorrit_bus::After;
using dorrit_bus::Clock;
using dorrit_bus::CompactJson;
using dorrit_bus::Link;
using dorrit_bus::Member;
using dorrit_bus::Text;

namespace {
// The status query and the commands wait this long for the platform.
constexpr unsigned kAnswerSeconds = 5;
// Takeovers of the session by another client before the bridge gives up.
constexpr int kMaxTakeovers = 3;
// QoS 0 bus lines in the session's hands at once, and their bytes.
constexpr size_t kBusWindow = 64;
constexpr size_t kBusBytes = 1 << 20;
// Room in a packet from the broker besides the payload: topic, response
// topic and correlation data of up to 64 KiB each, the rest of the header.
constexpr uint32_t kPacketRoom = 3 * 65540 + 1024;
}  // namespace

Bridge::Bridge(Settings settings, MqttOptions mqtt, std::ostream& log, MqttLinkMaker maker)
    : settings_(std::move(settings)),
      mqttOptions_(std::move(mqtt)),
      log_(log),
      maker_(std::move(maker)) {}

Bridge::~Bridge() {
  if (mqtt_) mqtt_->Stop();
}

void Bridge::Log(const std::string& line) {
  log_ << dorrit_bus::ClockText(std::chrono::system_clock::now()) << " "
       << Printable(line, std::string::npos) << std::endl;
}

std::string Bridge::NextKey() { return "BR" + std::to_string(++keys_); }

bool Bridge::Start() {
  const std::string device = settings_.device;
  mqttOptions_.willTopic = Topic(device, "online");
  mqttOptions_.willPayload = "false";
  // Every cmd/ level, so an unknown command is refused with a reason too;
  // and the mark of the bridge that holds the session.
  mqttOptions_.subscriptions = {Topic(device, "cmd/+"), Topic(device, "bridge")};
  // A retained command is known as one even when it comes while connected.
  mqttOptions_.retainAsPublished = true;
  instance_ = dorrit_bus::GenSequence() + dorrit_bus::GenSequence();
  mqttOptions_.maxInflight = settings_.maxInflight;
  // The broker sends nothing much larger than the largest command: a huge
  // one is dropped there, never held here.
  mqttOptions_.maxPacketBytes = static_cast<uint32_t>(settings_.commandMaxBytes) + kPacketRoom;
  // What the broker keeps of the session is the commands sent while the
  // bridge was away: none of them may be older than command_max_age.
  mqttOptions_.sessionExpiry = std::min(mqttOptions_.sessionExpiry, settings_.commandMaxAge);
  auto wake = [this] { asio::post(client_.Io(), [] {}); };
  mqtt_ = maker_ ? maker_(wake) : std::make_unique<MqttSession>(wake);
  std::string reason;
  if (!mqtt_ || !mqtt_->Start(mqttOptions_, &reason)) {
    Log("cannot start: " + reason);
    return false;
  }
  std::string allowed;
  for (const auto& a : settings_.allowEvents) allowed += (allowed.empty() ? "" : " ") + a;
  for (const auto& q : settings_.allowQueries)
    allowed += (allowed.empty() ? "query " : " query ") + q;
  Log("device " + device + ", broker " + settings_.broker + ", router " + settings_.router +
      (allowed.empty() ? ", no command allowed" : ", commands allowed: " + allowed));
  if (mqttOptions_.tls && !mqttOptions_.tlsVerify)
    Log("warning: the broker's certificate is NOT checked (tls_verify = 0)");
  routerTry_ = Clock::now();
  return true;
}

int Bridge::Run() {
  if (!Start()) return 1;
  asio::signal_set signals(client_.Io(), SIGINT, SIGTERM);
  signals.async_wait([this](const asio::error_code& ec, int) {
    if (!ec) stop_ = true;
  });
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
    Publication offline{Topic(settings_.device, "online"), "false", 1, true, "", ""};
    if (mqtt_->Publish(offline, &offlineMid_, &ignored) == PublishResult::kQueued)
      client_.RunUntil(
          [this] {
            for (const MqttEvent& e : mqtt_->Take())
              if (e.kind == MqttEvent::kPublished && e.mid == offlineMid_) offlineAcked_ = true;
            return offlineAcked_;
          },
          After(3));
  }
  mqtt_->Stop();
  client_.CloseAll();
  signals.cancel();
  Log("stopped");
  return exitCode_;
}

// Everything that became ready: the broker's events, the routed packages,
// the answers, then the timers. True when the wait must be timed again.
bool Bridge::Step() {
  for (const MqttEvent& e : mqtt_->Take()) {
    OnMqtt(e);
    if (stop_) return true;
  }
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

// The conditions must match those of the timers in Step. A timer left out here would run only at
// the next other wake-up, up to an hour later; one listed here but not acted on there would lie in
// the past and make the loop spin.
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
  if (monitor && asker && !HeldByRouter(monitor, asker, After(5), &reason)) {
    client_.Close(asker);
    asker = nullptr;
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

// Sent registrations are not yet held ones: the router takes a reserved
// name (the monitor's) only after it has looked up the program, and a
// decision routed before that reaches no monitor. One question to the
// router itself ("Platform") on each link is answered only after the
// router has handled what came before it on that link, the registration
// included (a refused one ends the link instead). The answers, and the
// monitor's copies of the asker's question and answer, are taken out here.
bool Bridge::HeldByRouter(Link* monitor, Link* asker, Clock::time_point by, std::string* reason) {
  std::map<Link*, std::string> asked;
  for (Link* link : {monitor, asker}) {
    Json::Value ping = dorrit_bus::MakeRequest(link->Name(), "Platform", "Query",
                                               Json::Value(Json::objectValue), true, 5);
    if (!client_.Send(link, ping, reason)) return false;
    asked[link] = Text(ping, "Sequence");
  }
  auto answered = [&](Link* link) {
    for (const Json::Value& p : link->Inbox())
      if (Text(p, "MsgType") == "Response" && Text(p, "Sequence") == asked[link] &&
          Text(p, "Receiver") == link->Name())
        return true;
    return false;
  };
  bool closed = false;
  client_.RunUntil(
      [&] {
        closed = !monitor->IsOpen() || !asker->IsOpen();
        return closed || (answered(monitor) && answered(asker));
      },
      by);
  if (closed || !monitor->IsOpen() || !asker->IsOpen()) {
    const std::string& why = !monitor->IsOpen() ? monitor->Error() : asker->Error();
    *reason = why.empty() ? "the router closed the connection" : why;
    return false;
  }
  if (!answered(monitor) || !answered(asker)) {
    *reason = "the router at " + client_.Endpoint() + " did not take the registrations in time";
    return false;
  }
  auto ours = [&](const Json::Value& p) {
    const std::string seq = Text(p, "Sequence");
    if (seq != asked[monitor] && seq != asked[asker]) return false;
    const std::string from = Text(p, "Sender"), to = Text(p, "Receiver");
    return from == monitor->Name() || from == asker->Name() || to == monitor->Name() ||
           to == asker->Name();
  };
  for (Link* link : {monitor, asker}) {
    auto& inbox = link->Inbox();
    inbox.erase(std::remove_if(inbox.begin(), inbox.end(), ours), inbox.end());
  }
  return true;
}

void Bridge::LoseRouter(const std::string& why) {
  Log("router lost (" + why + "); connecting again");
  client_.Close(monitor_);
  client_.Close(asker_);
  monitor_ = asker_ = nullptr;
  statusSeq_.clear();
  // Answers to these could only come on the closed link, so whoever sent them is told now and not
  // at the deadline.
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
      lastRefusal_.clear();
      Log("connected to the broker " + settings_.broker +
          (e.text.empty() ? std::string(" (new session)") : " (" + e.text + ")"));
      OnBroker();
      break;
    case MqttEvent::kRefused:
      if (e.fatal) {
        Log(e.text + "; stopping");
        exitCode_ = 1;
        stop_ = true;
        break;
      }
      // The same failure again and again is said once.
      if (e.text != lastRefusal_) Log(e.text + "; trying again");
      lastRefusal_ = e.text;
      break;
    case MqttEvent::kLost:
      if (brokerUp_) Log("broker lost: " + e.text + "; events wait in the queue");
      brokerUp_ = false;
      // QoS 0 lines not written are gone with the connection; QoS 1 ones
      // stay in the session's hands and go again at the reconnection.
      busInflight_.clear();
      busBytes_ = 0;
      if (e.taken) TakenOver("");
      break;
    case MqttEvent::kSubscribed:
      Log("listening for commands on " + Topic(settings_.device, "cmd/+"));
      break;
    case MqttEvent::kMessage:
      if (e.topic == Topic(settings_.device, "bridge"))
        OnMark(e);
      else
        OnCommand(e);
      break;
    case MqttEvent::kPublished: {
      if (e.mid == offlineMid_) offlineAcked_ = true;
      auto busIt = busInflight_.find(e.mid);
      if (busIt != busInflight_.end()) {
        busBytes_ -= busIt->second;
        busInflight_.erase(busIt);
        break;
      }
      for (Slot* slot : {&state_, &frontSlot_})
        if (slot->mid == e.mid) {
          slot->mid = -1;
          FlushSlot(slot);
        }
      auto it = inflight_.find(e.mid);
      if (it == inflight_.end()) break;
      if (e.reason >= 0x80) {
        Log("the broker refused " + it->second + ": " + e.text + "; dropped, the stream goes on");
        ++dropped_;
      }
      inflight_.erase(it);
      Drain();
      ReportDropped(false);
      break;
    }
  }
}

// At every connection: online, the last state known, a fresh one asked for,
// how much did not fit while away, then what waited.
void Bridge::OnBroker() {
  std::string ignored;
  int mid = 0;
  mqtt_->Publish({Topic(settings_.device, "online"), "true", 1, true, "", ""}, &mid, &ignored);
  Json::Value mark(Json::objectValue);
  mark["time"] = IsoTime(dorrit_bus::NowMicros());
  mark["instance"] = instance_;
  mqtt_->Publish({Topic(settings_.device, "bridge"), CompactJson(mark), 1, true, "", ""}, &mid,
                 &ignored);
  // What the session held of the slots before is resent or lost: start them afresh.
  state_.mid = frontSlot_.mid = -1;
  if (haveState_) PublishState();
  dirty_ = true;
  retime_ = true;
  ReportDropped(true);
  const size_t waited = queue_.size();
  Drain();
  if (waited > 0)
    Log("sent " + std::to_string(waited - queue_.size()) + " events that waited" +
        (queue_.empty() ? "" : ", " + std::to_string(queue_.size()) + " follow"));
  if (busDropped_ > 0) {
    Log("bus: " + std::to_string(busDropped_) +
        " packages were not published while the broker was away or slow");
    busDropped_ = 0;
  }
}

void Bridge::OnPackage(const Json::Value& p) {
  const int64_t us = dorrit_bus::NowMicros();
  if (settings_.bus) PublishBus(dorrit_bus::RecordLine(us, p));
  Decision d;
  if (DecisionOf(p, settings_.platform, us, decisions_ + 1, &d)) {
    ++decisions_;
    PublishEvent(Topic(settings_.device, "events/" + d.action), CompactJson(d.payload),
                 "events/" + d.action + " (seq " + std::to_string(decisions_) + ")");
  }
  const std::string forward = BroughtForward(p, settings_.platform);
  if (!forward.empty()) {
    broughtForward_ = forward;
    UpdateFront();
  }
  if (StartReport(p, settings_.platform)) broughtForward_.clear();
  if (MayChangeState(p, settings_.platform)) {
    dirty_ = true;
    retime_ = true;
  }
  if (Text(p, "ReqType") == "RegTrace" && Text(p, "Sender") == settings_.platform) {
    // A platform that (re)joined the bus never saw a query sent before: ask again now.
    statusSeq_.clear();
    lastAsk_ = Clock::time_point{};
    broughtForward_.clear();
  }
}

void Bridge::PublishBus(const std::string& line) {
  if (!brokerUp_ || busInflight_.size() >= kBusWindow || busBytes_ + line.size() > kBusBytes) {
    ++busDropped_;
    return;
  }
  int mid = 0;
  std::string ignored;
  if (mqtt_->Publish({Topic(settings_.device, "bus"), line, 0, false, "", ""}, &mid, &ignored) !=
      PublishResult::kQueued) {
    ++busDropped_;
    return;
  }
  busInflight_[mid] = line.size();
  busBytes_ += line.size();
}

void Bridge::PublishEvent(const std::string& topic, const std::string& payload,
                          const std::string& what) {
  queue_.push_back({{topic, payload, 1, false, "", ""}, what});
  queueBytes_ += topic.size() + payload.size();
  // The bounds: the oldest go first, counted (one larger than the byte
  // bound goes itself once it is the oldest).
  while (!queue_.empty() && (queue_.size() > static_cast<size_t>(settings_.queueBound) ||
                             queueBytes_ > static_cast<size_t>(settings_.queueBytes))) {
    const Publication& oldest = queue_.front().publication;
    queueBytes_ -= oldest.topic.size() + oldest.payload.size();
    queue_.pop_front();
    ++dropped_;
  }
  if (queueBytes_ > static_cast<size_t>(settings_.queueBytes) / 4) heldMuch_ = true;
  Drain();
  ReportDropped(false);
}

// Hands the queue's head to the session while the broker is there and the
// window has room. A publication the session refuses for good is said,
// counted and skipped; one it cannot take now stays at the head.
void Bridge::Drain() {
  if (!brokerUp_) return;
  while (!queue_.empty() && inflight_.size() < static_cast<size_t>(settings_.maxInflight)) {
    Pending& head = queue_.front();
    int mid = 0;
    std::string why;
    const PublishResult r = mqtt_->Publish(head.publication, &mid, &why);
    if (r == PublishResult::kLater) break;
    if (r == PublishResult::kRefused) {
      Log("cannot publish " + head.what + " (" + std::to_string(head.publication.payload.size()) +
          " bytes): " + why + "; dropped, the stream goes on");
      ++dropped_;
    } else {
      inflight_[mid] = head.what;
    }
    queueBytes_ -= head.publication.topic.size() + head.publication.payload.size();
    queue_.pop_front();
  }
  if (queue_.empty() && heldMuch_) {
    // A long queue's blocks go back to the system, not only to the allocator.
    std::deque<Pending>().swap(queue_);
    TavrinBoard::os::ReleaseFreeMemory();
    heldMuch_ = false;
  }
}

// The count of what was dropped since the last report, as one message that
// takes its place in the window like an event.
void Bridge::ReportDropped(bool away) {
  if (!brokerUp_ || dropped_ == 0 ||
      inflight_.size() >= static_cast<size_t>(settings_.maxInflight))
    return;
  std::string ignored;
  int mid = 0;
  if (mqtt_->Publish({Topic(settings_.device, "dropped"),
                      DroppedBody(dropped_, dorrit_bus::NowMicros()), 1, false, "", ""},
                     &mid, &ignored) != PublishResult::kQueued)
    return;
  inflight_[mid] = "dropped";
  if (away)
    Log("dropped " + std::to_string(dropped_) + " events while the broker was away (queue bound " +
        std::to_string(settings_.queueBound) + " events, " + std::to_string(settings_.queueBytes) +
        " bytes)");
  else
    Log("reported " + std::to_string(dropped_) + " dropped events on dropped");
  dropped_ = 0;
}

void Bridge::AskState() {
  std::string reason;
  Json::Value request =
      dorrit_bus::MakeRequest(asker_->Name(), settings_.platform, "Query",
                              dorrit_bus::QueryParameter(dorrit_bus::StatusKeys()), true,
                              kAnswerSeconds);
  request["Sequence"] = NextKey();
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
  answer_ = answer;
  Json::Value content = StateContent(answer);
  const bool changed = !haveState_ || content != stateContent_;
  haveState_ = true;
  if (changed) {
    stateContent_ = std::move(content);
    SetSlot(&state_, CompactJson(StateDocument(answer, dorrit_bus::NowMicros())));
  }
  UpdateFront();
}

void Bridge::UpdateFront() {
  if (!haveState_) return;
  const std::string app = FrontOf(answer_, broughtForward_);
  if (frontKnown_ && app == front_) return;
  front_ = app;
  frontKnown_ = true;
  SetSlot(&frontSlot_, FrontDocument(app, dorrit_bus::NowMicros()));
}

void Bridge::PublishState() {
  SetSlot(&state_, CompactJson(StateDocument(answer_, dorrit_bus::NowMicros())));
  if (frontKnown_) SetSlot(&frontSlot_, FrontDocument(front_, dorrit_bus::NowMicros()));
}

void Bridge::SetSlot(Slot* slot, const std::string& payload) {
  slot->topic = Topic(settings_.device, slot == &state_ ? "state" : "front");
  slot->payload = payload;
  slot->waiting = true;
  FlushSlot(slot);
}

void Bridge::FlushSlot(Slot* slot) {
  if (!slot->waiting || slot->mid >= 0 || !brokerUp_) return;
  int mid = 0;
  std::string why;
  const PublishResult r = mqtt_->Publish({slot->topic, slot->payload, 1, true, "", ""}, &mid, &why);
  if (r == PublishResult::kLater) return;
  slot->waiting = false;
  if (r == PublishResult::kRefused) {
    Log("cannot publish " + slot->topic + ": " + why);
    return;
  }
  slot->mid = mid;
}

// The retained mark: {"time", "instance"} of the bridge run that connected
// last. Ours, echoed, once; another's after that: the session was taken.
void Bridge::OnMark(const MqttEvent& e) {
  Json::Value mark;
  std::string ignored;
  dorrit_bus::ParseJson(e.payload, &mark, &ignored);
  const std::string instance = Text(mark, "instance");
  if (instance == instance_) {
    sawOwnMark_ = true;
    return;
  }
  if (!sawOwnMark_ || instance.empty()) return;  // a run before ours, or a cleared mark
  sawOwnMark_ = false;
  TakenOver(instance);
}

// Another client with our client id took the session: said in one line,
// the session held off a while (longer each time), and after a few times
// the bridge gives up rather than take turns with it for ever.
void Bridge::TakenOver(const std::string& by) {
  ++takeovers_;
  if (takeovers_ >= kMaxTakeovers) {
    Log("another client took the session " + std::to_string(takeovers_) +
        " times: a second bridge runs with device id " + settings_.device + "; stopping");
    exitCode_ = 1;
    stop_ = true;
    return;
  }
  const int wait = 5 << (takeovers_ - 1);
  Log("another client took the session (a second bridge with device id " + settings_.device +
      (by.empty() ? std::string() : ", run " + by) + "?); connecting again in " +
      std::to_string(wait) + " s");
  mqtt_->HoldOff(wait);
}

void Bridge::OnCommand(const MqttEvent& e) {
  const std::string prefix = Topic(settings_.device, "cmd/");
  const std::string leaf = e.topic.rfind(prefix, 0) == 0 ? e.topic.substr(prefix.size()) : e.topic;
  auto refuse = [&](const std::string& why) {
    Log("refused " + e.topic + ": " + why);
    Answer(e.responseTopic, e.correlation, RefusalBody(why));
  };
  if (e.retained) return refuse("a retained command is never run");
  if (e.payload.size() > static_cast<size_t>(settings_.commandMaxBytes))
    return refuse("the command is " + std::to_string(e.payload.size()) +
                  " bytes, more than command_max_bytes " +
                  std::to_string(settings_.commandMaxBytes));
  if (e.expiry == 0) return refuse("the command's message expiry has passed");
  Command c;
  std::string reason;
  if (!ParseCommand(leaf, e.payload, settings_, dorrit_bus::NowMicros(), &c, &reason))
    return refuse(reason);
  if (!asker_) return refuse("the platform is not reachable (no router)");
  const std::string key = NextKey();
  const Json::Value request =
      CommandRequest(c, asker_->Name(), settings_.platform, kAnswerSeconds, key);
  const std::string what = c.query ? "cmd/query" : "cmd/event " + c.action;
  if (!client_.Send(asker_, request, &reason)) return refuse("the router was lost");
  Log("running " + what + " from the broker (" + key + ")");
  commands_[key] = {what, e.responseTopic, e.correlation, After(kAnswerSeconds + 1)};
  retime_ = true;
}

void Bridge::Answer(const std::string& responseTopic, const std::string& correlation,
                    const std::string& body) {
  if (responseTopic.empty()) return;
  std::string reason;
  int mid = 0;
  if (mqtt_->Publish({responseTopic, body, 1, false, correlation, ""}, &mid, &reason) !=
      PublishResult::kQueued)
    Log("cannot answer on " + responseTopic + ": " + reason);
}

}  // namespace dorrit_bridge
