// dorrit_bench_fleet: K simulated bridges on one broker. Each replays what
// dorrit-bridge would publish for a recording of the bus (its decisions as
// events/<Action>, its state changes as retained state and front, coalesced
// within a window of recording time), `speed` times faster than recorded,
// on its own MQTT connection; one back-office subscriber takes everything
// and measures how much arrives and how late. One line of JSON at the end.
//
//   dorrit_bench_fleet --broker mqtt://127.0.0.1:PORT --recording FILE
//                      [--devices K] [--speed S] [--seconds T] [--summary]
//
// --summary prints the recording's traffic per device and hour instead.
#include "BridgeSettings.h"
#include "BridgeTopics.h"
#include "MqttSession.h"
#include "tools/bus/Percentile.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/Recording.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dorrit_bridge;
using Clock = std::chrono::steady_clock;

struct Out {
  int64_t at_us;      // recording time from its start
  std::string leaf;   // topic below dorrit/<device>/
  size_t bytes;       // payload size as the bridge would send it
  bool retained;
};

// What one bridge publishes for the recording, in order.
std::vector<Out> Script(const dorrit_bus::Recording& r, const std::string& platform,
                        int64_t window_us) {
  std::vector<Out> out;
  if (r.packages.empty()) return out;
  const int64_t t0 = r.packages.front().us;
  // A representative state document (every status key answered).
  Json::Value answer(Json::objectValue);
  for (const char* k : {"CurrentApp", "DisplayMode", "SmartVersion", "Language", "MeetingStatus",
                        "MeetingType", "shareType", "ProjectorStatus", "ProjectorPushStatus",
                        "ProjectorBroadStatus", "EBoardStatus", "ChromeAppStatus",
                        "ChromeAppType", "HomepageStatus", "QuentaPassStatus"})
    answer[k] = "UnknownValue";
  answer["PrimaryScreen"]["Left"] = 0;
  answer["PrimaryScreen"]["Right"] = 1920;
  answer["PrimaryScreen"]["Top"] = 0;
  answer["PrimaryScreen"]["Bottom"] = 1080;
  const size_t stateBytes = dorrit_bus::CompactJson(StateDocument(answer, 0)).size();
  int64_t lastState = -10'000'000;
  uint64_t seq = 0;
  for (const auto& p : r.packages) {
    const int64_t t = p.us - t0;
    Decision d;
    if (DecisionOf(p.package, platform, p.us, ++seq, &d))
      out.push_back({t, "events/" + d.action, dorrit_bus::CompactJson(d.payload).size(), false});
    if (MayChangeState(p.package, platform) && t - lastState >= window_us) {
      lastState = t;
      out.push_back({t, "state", stateBytes, true});
      out.push_back({t, "front", 11, true});
    }
  }
  return out;
}

// The subscriber: counts what arrives and how late (the send time travels
// at the start of each payload).
class Office {
 public:
  explicit Office(const BrokerAddress& b)
      : session_([this] {
          std::lock_guard<std::mutex> lock(m_);
          woken_ = true;
          cv_.notify_all();
        }) {
    MqttOptions o;
    o.host = b.host;
    o.port = b.port;
    o.clientId = "fleet-office-" + std::to_string(std::rand());
    o.sessionExpiry = 0;
    o.subscriptions = {"dorrit/+/events/#", "dorrit/+/state", "dorrit/+/front"};
    std::string e;
    session_.Start(o, &e);
  }
  ~Office() { session_.Stop(); }
  bool WaitConnected() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(m_);
    while (!connected_) {
      Take();
      if (connected_) break;
      if (!cv_.wait_until(lock, end, [this] { return woken_; })) return false;
      woken_ = false;
    }
    // Let the subscription settle: the broker answers it before any publication.
    return true;
  }
  // Takes what arrived until `until`.
  void Run(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      Take();
      if (Clock::now() >= until) return;
      cv_.wait_until(lock, until, [this] { return woken_; });
      woken_ = false;
    }
  }
  std::vector<double> latencies;
  uint64_t received = 0;

 private:
  void Take() {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            Clock::now().time_since_epoch())
                            .count();
    for (const MqttEvent& e : session_.Take()) {
      if (e.kind == MqttEvent::kConnected) connected_ = true;
      if (e.kind != MqttEvent::kMessage || e.retained) continue;
      ++received;
      const int64_t sent = std::strtoll(e.payload.c_str(), nullptr, 10);
      if (sent > 0) latencies.push_back(static_cast<double>(now - sent));
    }
  }
  MqttSession session_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool connected_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"K simulated bridges replaying a recording on one broker"};
  std::string broker, recording, platform = "Business_Platform";
  int devices = 10;
  double speed = 1, seconds = 10;
  bool summary = false;
  double window_ms = 0;
  app.add_option("--broker", broker, "mqtt://HOST:PORT");
  app.add_option("--recording", recording, "a dorrit-bus recording")->required();
  app.add_option("--devices", devices, "simulated bridges")->check(CLI::PositiveNumber);
  app.add_option("--speed", speed, "replay speed (recording time / real time)")->check(CLI::PositiveNumber);
  app.add_option("--seconds", seconds, "how long to publish")->check(CLI::PositiveNumber);
  app.add_option("--platform", platform, "the platform's bus name in the recording");
  app.add_option("--state-window-ms", window_ms,
                 "state changes closer than this in recording time make one publication "
                 "(default 0: every event to the platform is a state publication, an upper bound)");
  app.add_flag("--summary", summary, "the recording's traffic per device and hour, then exit");
  CLI11_PARSE(app, argc, argv);

  dorrit_bus::Recording r;
  std::string error;
  if (!dorrit_bus::ReadRecording(recording, &r, &error) || r.packages.size() < 2) {
    std::cerr << "dorrit_bench_fleet: " << (error.empty() ? "a recording too short" : error) << "\n";
    return 2;
  }
  const std::vector<Out> script = Script(r, platform, static_cast<int64_t>(window_ms * 1000));
  const double span_s = std::max(1.0, (r.packages.back().us - r.packages.front().us) / 1e6);
  size_t events = 0, retained = 0, eventBytes = 0, retainedBytes = 0;
  for (const Out& o : script) {
    (o.retained ? retained : events)++;
    (o.retained ? retainedBytes : eventBytes) += o.bytes + o.leaf.size() + 16;
  }
  if (summary) {
    std::printf("{\"span_s\":%.1f,\"packages\":%zu,\"events\":%zu,\"retained\":%zu,"
                "\"event_bytes\":%zu,\"retained_bytes\":%zu}\n",
                span_s, r.packages.size(), events, retained, eventBytes, retainedBytes);
    return 0;
  }
  BrokerAddress b;
  if (!ParseBroker(broker, &b, &error) || script.empty()) {
    std::cerr << "dorrit_bench_fleet: " << (error.empty() ? "nothing to publish" : error) << "\n";
    return 2;
  }

  Office office(b);
  if (!office.WaitConnected()) {
    std::cerr << "dorrit_bench_fleet: the subscriber cannot connect\n";
    return 2;
  }
  std::vector<std::unique_ptr<MqttSession>> bridges;
  std::atomic<int> up{0};
  for (int i = 0; i < devices; ++i) {
    bridges.push_back(std::make_unique<MqttSession>(nullptr));
    MqttOptions o;
    o.host = b.host;
    o.port = b.port;
    o.clientId = "fleet-sim-" + std::to_string(i);
    o.sessionExpiry = 0;
    o.willTopic = "dorrit/sim-" + std::to_string(i) + "/online";
    o.willPayload = "false";
    if (!bridges.back()->Start(o, &error)) {
      std::cerr << "dorrit_bench_fleet: " << error << "\n";
      return 2;
    }
  }
  // Connections settle before the clock starts.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Device i starts its loop of the recording at phase i/K of it.
  struct Next {
    Clock::time_point at;
    int device;
    size_t index;
    int64_t loop;
    bool operator>(const Next& o) const { return at > o.at; }
  };
  const auto period = std::chrono::duration<double>(span_s / speed);
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
  auto when = [&](int device, size_t index, int64_t loop) {
    const double phase = static_cast<double>(device) / devices;
    const double rec_s = script[index].at_us / 1e6 / speed;
    return start + std::chrono::duration_cast<Clock::duration>(
                       period * (loop + phase) + std::chrono::duration<double>(rec_s));
  };
  // The subscriber takes what arrives while the bridges publish, and 3 s more.
  std::thread taker([&] { office.Run(end + std::chrono::seconds(3)); });
  std::priority_queue<Next, std::vector<Next>, std::greater<Next>> queue;
  for (int i = 0; i < devices; ++i) queue.push({when(i, 0, 0), i, 0, 0});
  uint64_t sent = 0, late = 0;
  std::string payload;
  while (!queue.empty() && queue.top().at < end) {
    Next n = queue.top();
    queue.pop();
    if (n.at > Clock::now()) std::this_thread::sleep_until(n.at);
    else if (Clock::now() - n.at > std::chrono::milliseconds(100)) ++late;
    const Out& o = script[n.index];
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            Clock::now().time_since_epoch())
                            .count();
    payload = std::to_string(now);
    payload.resize(std::max(o.bytes, payload.size() + 1), ' ');
    bridges[n.device]->Publish("dorrit/sim-" + std::to_string(n.device) + "/" + o.leaf, payload,
                               1, o.retained, "", nullptr, &error);
    // The sessions' acknowledgements are not needed: let them go.
    if (++sent % 1024 == 0)
      for (auto& s : bridges) s->Take();
    size_t index = n.index + 1;
    int64_t loop = n.loop;
    if (index == script.size()) index = 0, ++loop;
    queue.push({when(n.device, index, loop), n.device, index, loop});
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  taker.join();
  for (auto& s : bridges) s->Stop();
  std::vector<double> lat = office.latencies;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](size_t p) { return dorrit_bus::Percentile(lat, p); };
  std::printf("{\"devices\":%d,\"speed\":%g,\"seconds\":%.2f,\"sent\":%llu,\"received\":%llu,"
              "\"late_sends\":%llu,\"offered_per_s\":%.0f,\"p50_us\":%.0f,\"p99_us\":%.0f,"
              "\"max_us\":%.0f}\n",
              devices, speed, wall, static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(office.received),
              static_cast<unsigned long long>(late), sent / wall, pct(50), pct(99),
              lat.empty() ? 0.0 : lat.back());
  return 0;
}
