// dorrit_bench_fleetload: K simulated devices spread over one or more
// brokers (device i on broker i mod N), publishing what dorrit-bridge
// publishes, in its payload forms, for dorrit-fleet to read: retained
// online, state and front at the start, then R decisions a second per
// device (events/AppChanged with "seq", "time_us", "to"; every fifth one
// brings another application forward, as a retained front). One more
// device, "<prefix>-probe", decides every --probe-ms on a fixed schedule,
// so a reader of the fleet's page or /metrics can tell how late each
// decision shows. Prints {"start_us", "probe_ms"} at once, then one JSON
// line of what it sent at the end.
//
//   dorrit_bench_fleetload --broker URL [--broker URL...] [--devices K]
//                          [--rate R] [--seconds T] [--probe-ms P] [--prefix NAME]
//                          [--first N] [--no-probe]
//
// libmosquitto's loop waits with select(), so one process holds about 300
// sessions (three descriptors each, below FD_SETSIZE): more devices are
// several processes, numbered on with --first, the probe in one of them.
#include "BridgeSettings.h"
#include "BridgeTopics.h"
#include "MqttSession.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace dorrit_bridge;
using Clock = std::chrono::steady_clock;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* const kApps[] = {"HomepageApp", "MeetingApp", "ProjectorApp", "ChromeApp"};

std::string Event(uint64_t seq, int64_t us, const char* to) {
  return "{\"action\":\"AppChanged\",\"kind\":\"event\",\"parameter\":{\"CurrentApp\":\"" +
         std::string(to) + "\",\"MeetingStatus\":\"UnUsed\"},\"seq\":" + std::to_string(seq) +
         ",\"time\":\"" + IsoTime(us) + "\",\"time_us\":" + std::to_string(us) + ",\"to\":\"" + to +
         "\"}";
}

std::string Front(int64_t us, const char* app) {
  return "{\"app\":\"" + std::string(app) + "\",\"time\":\"" + IsoTime(us) + "\"}";
}

std::string State(int64_t us, const char* app, bool meeting) {
  return "{\"CurrentApp\":\"" + std::string(app) +
         "\",\"DisplayMode\":\"SingleScreen\",\"Language\":\"en\",\"MeetingStatus\":\"" +
         (meeting ? "InUse" : "UnUsed") +
         "\",\"ProjectorStatus\":\"UnUsed\",\"EBoardStatus\":\"UnUsed\",\"HomepageStatus\":\"Start\","
         "\"time\":\"" + IsoTime(us) + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"K simulated devices on one or more brokers, for dorrit-fleet"};
  std::vector<std::string> brokers;
  int devices = 100, probeMs = 200;
  double rate = 0.1, seconds = 10;
  std::string prefix = "sim";
  int first = 0;
  bool noProbe = false;
  app.add_option("--broker", brokers, "mqtt://HOST:PORT (repeat: devices are spread over them)")->required();
  app.add_option("--devices", devices, "simulated devices")->check(CLI::PositiveNumber);
  app.add_option("--rate", rate, "decisions a second per device")->check(CLI::NonNegativeNumber);
  app.add_option("--seconds", seconds, "how long to publish")->check(CLI::PositiveNumber);
  app.add_option("--probe-ms", probeMs, "the probe device's decision interval")->check(CLI::PositiveNumber);
  app.add_option("--prefix", prefix, "device ids are PREFIX-N and PREFIX-probe");
  app.add_option("--first", first, "the first device's number")->check(CLI::NonNegativeNumber);
  app.add_flag("--no-probe", noProbe, "no probe device in this process");
  CLI11_PARSE(app, argc, argv);

  std::vector<BrokerAddress> addresses;
  for (const auto& b : brokers) {
    BrokerAddress a;
    std::string error;
    if (!ParseBroker(b, &a, &error)) {
      std::fprintf(stderr, "dorrit_bench_fleetload: %s\n", error.c_str());
      return 2;
    }
    addresses.push_back(a);
  }
  // Device K is the probe, on the first broker.
  std::vector<std::unique_ptr<MqttSession>> sessions;
  std::vector<std::string> ids;
  for (int i = 0; i <= devices; ++i) {
    if (i == devices && noProbe) break;
    const std::string id = i == devices ? prefix + "-probe" : prefix + "-" + std::to_string(first + i);
    const BrokerAddress& a = addresses[i == devices ? 0 : i % addresses.size()];
    sessions.push_back(std::make_unique<MqttSession>(nullptr));
    MqttOptions o;
    o.host = a.host;
    o.port = a.port;
    o.clientId = "fleetload-" + id;
    o.sessionExpiry = 0;
    o.willTopic = "dorrit/" + id + "/online";
    o.willPayload = "false";
    std::string error;
    if (!sessions.back()->Start(o, &error)) {
      std::fprintf(stderr, "dorrit_bench_fleetload: %s\n", error.c_str());
      return 2;
    }
    ids.push_back(id);
  }
  // Every connection up first (a burst of a thousand connects overflows a
  // broker's listen backlog, and the late ones come in over seconds).
  std::vector<bool> up(sessions.size(), false);
  size_t connected = 0;
  const Clock::time_point connectBy = Clock::now() + std::chrono::seconds(90);
  while (connected < sessions.size() && Clock::now() < connectBy) {
    for (size_t i = 0; i < sessions.size(); ++i)
      for (const MqttEvent& e : sessions[i]->Take())
        if (e.kind == MqttEvent::kConnected && !up[i]) up[i] = true, ++connected;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (connected < sessions.size()) {
    std::fprintf(stderr, "dorrit_bench_fleetload: %zu of %zu devices connected\n", connected,
                 sessions.size());
    return 2;
  }
  // The retained start of every device goes first.
  const int64_t t0 = NowUs();
  std::string error;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const std::string base = "dorrit/" + ids[i] + "/";
    sessions[i]->Publish(base + "online", "true", 1, true, "", nullptr, &error);
    sessions[i]->Publish(base + "state", State(t0, kApps[0], false), 1, true, "", nullptr, &error);
    sessions[i]->Publish(base + "front", Front(t0, kApps[0]), 1, true, "", nullptr, &error);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));

  struct Next {
    Clock::time_point at;
    size_t device;
    bool operator>(const Next& o) const { return at > o.at; }
  };
  const Clock::time_point start = Clock::now();
  const int64_t startUs = NowUs();
  std::printf("{\"start_us\":%lld,\"probe_ms\":%d}\n", static_cast<long long>(startUs), probeMs);
  std::fflush(stdout);
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::priority_queue<Next, std::vector<Next>, std::greater<Next>> queue;
  const auto gap = rate > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate))
                            : Clock::duration::max() / 4;
  for (int i = 0; i < devices && rate > 0; ++i)
    queue.push({start + gap * i / devices, static_cast<size_t>(i)});
  const auto probeGap = std::chrono::milliseconds(probeMs);
  if (!noProbe) queue.push({start + probeGap, static_cast<size_t>(devices)});
  std::vector<uint64_t> seq(sessions.size(), 0);
  uint64_t sent = 0, late = 0, probes = 0;
  while (!queue.empty() && queue.top().at < end) {
    Next n = queue.top();
    queue.pop();
    if (n.at > Clock::now()) std::this_thread::sleep_until(n.at);
    else if (Clock::now() - n.at > std::chrono::milliseconds(100)) ++late;
    const uint64_t s = ++seq[n.device];
    const char* to = kApps[s / 5 % 4];
    const int64_t us = NowUs();
    const std::string base = "dorrit/" + ids[n.device] + "/";
    sessions[n.device]->Publish(base + "events/AppChanged", Event(s, us, to), 1, false, "", nullptr, &error);
    ++sent;
    if (s % 5 == 0) {
      sessions[n.device]->Publish(base + "front", Front(us, to), 1, true, "", nullptr, &error);
      ++sent;
    }
    if (static_cast<int>(n.device) == devices) ++probes;
    if (sent % 1024 == 0)
      for (auto& x : sessions) x->Take();
    n.at += static_cast<int>(n.device) == devices ? Clock::duration(probeGap) : gap;
    queue.push(n);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& x : sessions) x->Stop();
  std::printf("{\"devices\":%d,\"rate\":%g,\"seconds\":%.2f,\"sent\":%llu,\"probes\":%llu,"
              "\"late_sends\":%llu,\"offered_per_s\":%.0f}\n",
              devices, rate, wall, static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(probes), static_cast<unsigned long long>(late),
              sent / wall);
  return 0;
}
