/*
 * Carries out two console commands on the retained messages of an MQTT broker: one lists the rooms
 * they describe, the other clears the topics of one device. Both start with ReadRetained, which
 * fills a FleetModel and a list of topics per device until the broker falls quiet. Waiter turns
 * the session's callback into a blocking wait, so events are handled on the calling thread.
 * ForgetCommand then opens a second session and waits for the answers to its clearing messages.
 * Status 2 means trouble with the broker, 1 a request that was turned down or not confirmed.
 */
#include "FleetCommands.h"

#include "FleetHub.h"
#include "FleetService.h"

#include <json/json.h>

#include <algorithm>
#include <condition_variable>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <set>

namespace dorrit_fleet {

namespace {

using Clock = std::chrono::steady_clock;

// The bridge's session, waited on from this thread.
class Waiter {
 public:
  Waiter() : session_([this] { Wake(); }) {}
  dorrit_bridge::MqttSession& Session() { return session_; }
  // The events so far, waiting up to `until` for one.
  std::deque<dorrit_bridge::MqttEvent> Next(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    // woken_ remembers a wake that came before the wait began, so it is not lost. It is reset
    // before Take: an event arriving in between sets it again and costs at most one empty round,
    // whereas a reset after Take could leave that event waiting until the deadline.
    cv_.wait_until(lock, until, [&] { return woken_; });
    woken_ = false;
    lock.unlock();
    return session_.Take();
  }

 private:
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  // Declared last, so it is built after and destroyed before the mutex, condition variable and
  // flag that its callback uses.
  dorrit_bridge::MqttSession session_;
};

std::string TimeText(int64_t us) {
  if (us <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

const char* OnlineText(int online) { return online == 1 ? "yes" : online == 0 ? "no" : "?"; }

}  // namespace

// MQTT does not announce the end of the retained messages, so a pause of length quiet after the
// latest one ends the reading, and limit bounds the whole. Success needs only a connection: a
// broker that holds nothing gives true and an empty model.
bool ReadRetained(const dorrit_bridge::MqttOptions& options, std::chrono::milliseconds quiet,
                  std::chrono::milliseconds limit, FleetModel* model,
                  std::map<std::string, std::vector<std::string>>* topics, std::string* error) {
  Waiter w;
  dorrit_bridge::MqttOptions o = options;
  o.reconnectMax = 1;
  if (!w.Session().Start(o, error)) return false;
  const Clock::time_point end = Clock::now() + limit;
  // Equal to the overall deadline until the connection stands, so a slow connect is not mistaken
  // for silence.
  Clock::time_point quietEnd = end;
  bool connected = false;
  std::string lost;
  while (Clock::now() < std::min(end, quietEnd)) {
    for (dorrit_bridge::MqttEvent& e : w.Next(std::min(end, quietEnd))) {
      if (e.kind == dorrit_bridge::MqttEvent::kConnected) {
        connected = true;
        quietEnd = Clock::now() + quiet;
      } else if (e.kind == dorrit_bridge::MqttEvent::kRefused) {
        *error = "the broker refused the connection: " + LogSafe(e.text);
        w.Session().Stop();
        return false;
      } else if (e.kind == dorrit_bridge::MqttEvent::kLost) {
        // Only noted, since a connection may still come about; the text is used if none ever did.
        lost = e.text;
      } else if (e.kind == dorrit_bridge::MqttEvent::kMessage) {
        // Live messages neither enter the model nor extend the wait; otherwise busy devices could
        // hold the reading open until the limit.
        if (!e.retained) continue;
        // A topic that Apply turns down is not listed, so ForgetCommand will not clear it, but it
        // still extends the wait.
        if (model->Apply(e.topic, e.payload, true, NowMicros())) {
          std::string device, leaf;
          SplitTopic(e.topic, &device, &leaf);
          (*topics)[device].push_back(e.topic);
        }
        quietEnd = Clock::now() + quiet;
      }
    }
  }
  w.Session().Stop();
  if (!connected) {
    *error = "no connection to the broker" + (lost.empty() ? std::string() : ": " + LogSafe(lost));
    return false;
  }
  return true;
}

int ListCommand(const dorrit_bridge::MqttOptions& options, bool json, std::ostream& out,
                std::ostream& err) {
  FleetModel model(10000000);
  std::map<std::string, std::vector<std::string>> topics;
  std::string error;
  if (!ReadRetained(options, std::chrono::milliseconds(700), std::chrono::seconds(20), &model,
                    &topics, &error)) {
    err << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  if (json) {
    Json::Value all(Json::arrayValue);
    for (const auto& kv : model.Rooms()) {
      const Room& r = kv.second;
      Json::Value d(Json::objectValue);
      d["device"] = r.id;
      // What is not known becomes null, so a reader can tell it from false or from an empty text.
      d["online"] = r.online < 0 ? Json::Value() : Json::Value(r.online == 1);
      d["front"] = r.front.empty() ? Json::Value() : Json::Value(r.front);
      d["last_seen"] = r.reportedUs > 0 ? Json::Value(TimeText(r.reportedUs)) : Json::Value();
      d["meeting"] = r.InMeeting();
      d["projection"] = r.Projecting();
      all.append(d);
    }
    Json::StreamWriterBuilder b;
    // An empty indentation writes the whole array on one line, and emitUTF8 leaves non-ASCII
    // letters unescaped.
    b["indentation"] = "";
    b["emitUTF8"] = true;
    out << Json::writeString(b, all) << std::endl;
    return 0;
  }
  // Starts at the length of "DEVICE", so the heading fits above shorter ids; a longest id of 10
  // letters makes the column 12 wide.
  size_t width = 6;
  for (const auto& kv : model.Rooms()) width = std::max(width, kv.first.size());
  out << std::left << std::setw(static_cast<int>(width) + 2) << "DEVICE" << std::setw(8) << "ONLINE"
      << std::setw(20) << "FRONT" << "LAST SEEN" << "\n";
  for (const auto& kv : model.Rooms()) {
    const Room& r = kv.second;
    out << std::left << std::setw(static_cast<int>(width) + 2) << r.id << std::setw(8)
        << OnlineText(r.online) << std::setw(20) << (r.front.empty() ? "-" : r.front)
        << TimeText(r.reportedUs) << "\n";
  }
  out << model.Rooms().size() << " device(s)" << std::endl;
  return 0;
}

int ForgetCommand(const dorrit_bridge::MqttOptions& options, const std::string& device, bool yes,
                  std::istream& in, std::ostream& out, std::ostream& err) {
  // Checked before connecting, so a mistyped id costs no wait for the broker.
  if (!ValidDeviceId(device)) {
    err << "dorrit-fleet: not a device id: \"" << LogSafe(device) << "\"" << std::endl;
    return 1;
  }
  FleetModel model(10000000);
  std::map<std::string, std::vector<std::string>> topics;
  std::string error;
  if (!ReadRetained(options, std::chrono::milliseconds(700), std::chrono::seconds(20), &model,
                    &topics, &error)) {
    err << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  auto room = model.Rooms().find(device);
  if (room == model.Rooms().end() || topics[device].empty()) {
    err << "dorrit-fleet: the broker holds nothing of " << device << std::endl;
    return 1;
  }
  // Only a reported 1 stops the command; a device whose state is unknown can be forgotten.
  if (room->second.online == 1) {
    err << "dorrit-fleet: " << device
        << " is online; stop its bridge first (it would publish its topics again)" << std::endl;
    return 1;
  }
  // "online" last: a running dorrit-fleet drops the room when it goes.
  std::vector<std::string> clear = topics[device];
  // Stable, so the other topics keep the order in which they arrived. The size test comes first
  // because size() - 7 would wrap around for a shorter topic.
  std::stable_partition(clear.begin(), clear.end(),
                        [](const std::string& t) { return t.size() < 7 || t.compare(t.size() - 7, 7, "/online") != 0; });
  out << "the broker keeps for " << device << ":";
  for (const auto& t : clear) out << " " << t;
  out << "\n";
  if (!yes) {
    out << "clear them? [y/N] " << std::flush;
    std::string answer;
    std::getline(in, answer);
    // End of input leaves the answer empty and so counts as a no.
    if (answer != "y" && answer != "yes") {
      out << "nothing cleared" << std::endl;
      return 1;
    }
  }
  Waiter w;
  dorrit_bridge::MqttOptions o = options;
  o.subscriptions.clear();
  o.reconnectMax = 1;
  if (!w.Session().Start(o, &error)) {
    err << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  const Clock::time_point end = Clock::now() + std::chrono::seconds(20);
  std::set<int> waiting;
  bool sent = false;
  int failed = 0;
  // Runs until the messages are sent and each one accepted for sending is answered, or until 20
  // seconds have passed.
  while (Clock::now() < end && (!sent || !waiting.empty())) {
    for (dorrit_bridge::MqttEvent& e : w.Next(end)) {
      // An empty retained message makes an MQTT broker delete the one it keeps for that topic. The
      // sent flag stops a second connection event from publishing the list again.
      if (e.kind == dorrit_bridge::MqttEvent::kConnected && !sent) {
        sent = true;
        for (const auto& t : clear) {
          int mid = 0;
          if (w.Session().Publish(t, std::string(), 1, true, std::string(), &mid, &error))
            waiting.insert(mid);
          else
            ++failed;
        }
      } else if (e.kind == dorrit_bridge::MqttEvent::kPublished) {
        // A refusal is an answer too: it counts as failed, and its id still leaves the set so that
        // the loop can end.
        if (e.reason != 0) ++failed;
        waiting.erase(e.mid);
      } else if (e.kind == dorrit_bridge::MqttEvent::kRefused) {
        err << "dorrit-fleet: the broker refused the connection: " << LogSafe(e.text) << std::endl;
        w.Session().Stop();
        return 2;
      }
    }
  }
  w.Session().Stop();
  // Covers a connection that never came, answers still missing at the deadline, and refusals. Some
  // topics may already be cleared by then, as nothing is put back.
  if (!sent || !waiting.empty() || failed > 0) {
    err << "dorrit-fleet: the broker did not take every clearing message (" << failed
        << " refused, " << waiting.size() << " unanswered)" << std::endl;
    return 2;
  }
  out << "forgot " << device << " (" << clear.size() << " retained topic(s) cleared)" << std::endl;
  return 0;
}

}  // namespace dorrit_fleet
