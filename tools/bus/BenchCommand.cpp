#include "BenchCommand.h"

#include "BusCli.h"
#include "BusClient.h"
#include "BusCommands.h"
#include "Percentile.h"
#include "BusWire.h"
#include "os/Terminal.h"
#include "wire/Frame.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace dorrit_bus {

LatencySummary Summarize(std::vector<double> micros) {
  LatencySummary s;
  s.count = micros.size();
  if (micros.empty()) return s;
  std::sort(micros.begin(), micros.end());
  s.p50 = Percentile(micros, 50);
  s.p90 = Percentile(micros, 90);
  s.p99 = Percentile(micros, 99);
  s.max = micros.back();
  double sum = 0;
  for (double m : micros) sum += m;
  s.mean = sum / static_cast<double>(micros.size());
  return s;
}

CLI::App* AddBenchCommand(CLI::App& app, Invocation* inv) {
  auto* bench = app.add_subcommand(
      "bench", "round trips and pipelined throughput of queries to a plugin on the bus");
  bench->add_option("--to", inv->to, "receiver: an application (Business_ is added) or a bus name")
      ->capture_default_str();
  bench->add_option("--keys", inv->keys, "query keys (default: Language)");
  bench->add_option("--trips", inv->bench.trips, "round trips, one query at a time (0: none)")
      ->capture_default_str()
      ->check(WholeNumber(0));
  bench->add_option("--pipelined", inv->bench.pipelined, "queries sent with --window in flight (0: none)")
      ->capture_default_str()
      ->check(WholeNumber(0));
  bench->add_option("--window", inv->bench.window, "queries in flight on each connection")
      ->capture_default_str()
      ->check(CLI::Range(1L, 1000000L));
  bench->add_option("--clients", inv->bench.clients,
                    "parallel connections, each with its own name and thread; the counts are shared")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  bench->add_flag("--json", inv->json, "print the figures as one JSON object");
  return bench;
}

namespace {

// Time-outs travel in whole seconds.
unsigned WholeSeconds(double s) { return static_cast<unsigned>(s < 1 ? 1 : s + 0.5); }

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The query's frame, made once: the next ones differ only in the six digits
// of their Sequence, so the client spends its time on the wire, not on JSON.
class QueryFrames {
 public:
  void Make(Json::Value request) {
    request["Sequence"] = "SEQ100000";
    frame_ = TavrinBoard::wire::MakeFrame(CompactJson(request));
    const std::string mark = "\"Sequence\":\"SEQ100000\"";
    at_ = frame_.find(mark) + mark.size() - 7;
  }
  // Appends the frame with Sequence "SEQ" + number (100000-999999) to *out;
  // returns that Sequence.
  std::string Append(long number, std::string* out) {
    const std::string digits = std::to_string(number);
    const size_t start = out->size();
    out->append(frame_);
    out->replace(start + at_, 6, digits);
    return "SEQ" + digits;
  }

 private:
  std::string frame_;
  size_t at_ = 0;
};

// What every client thread shares with the others and with the main thread.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;       // clients at the current barrier
  int generation = 0;    // barriers passed
  int finished = 0;      // clients that returned
  bool abort = false;    // one client failed: the others stop at the next check
  std::atomic<long> trips{0};
  std::atomic<long> pipelined{0};

  // Waits until all `clients` arrived; false when a client failed.
  bool Barrier(int clients) {
    std::unique_lock<std::mutex> l(lock);
    const int gen = generation;
    if (++arrived == clients) {
      arrived = 0;
      ++generation;
      changed.notify_all();
    } else {
      changed.wait(l, [&] { return generation != gen || abort; });
    }
    return !abort;
  }
  void Fail() {
    std::lock_guard<std::mutex> l(lock);
    abort = true;
    changed.notify_all();
  }
  bool Aborted() {
    std::lock_guard<std::mutex> l(lock);
    return abort;
  }
};

struct ClientRun {
  // Set before the thread starts.
  std::string name;
  long trips = 0;
  long pipelined = 0;
  // Results.
  std::string endpoint;
  std::vector<double> micros;
  Clock::time_point pipeStart{}, pipeEnd{};
  int code = 0;
  std::string reason;
};

class BenchClient {
 public:
  BenchClient(const Invocation& inv, Shared& shared, ClientRun& run)
      : inv_(inv), shared_(shared), run_(run) {}

  void Run() {
    if (!Start()) shared_.Fail();
    if (!shared_.Barrier(inv_.bench.clients)) return;
    if (!RoundTrips()) shared_.Fail();
    if (!shared_.Barrier(inv_.bench.clients)) return;
    if (!Pipelined()) shared_.Fail();
  }

 private:
  bool Failed(int code, const std::string& reason) {
    run_.code = code;
    run_.reason = reason;
    return false;
  }

  // Appends the next query's frame to *out; returns its Sequence.
  std::string NextQuery(std::string* out) {
    return frames_.Append(100000 + (sequenceBase_ + sequenceCount_++) % 900000, out);
  }

  bool IsSuccess(const Json::Value& answer) {
    if (Text(answer, "Result") == "Success") return true;
    std::string why = Text(answer, "Result");
    if (why.empty()) why = "an answer without Result";
    if (!Text(answer, "ErrCode").empty()) why += " " + Text(answer, "ErrCode");
    if (!Text(answer, "ErrMsg").empty()) why += ": " + Text(answer, "ErrMsg");
    return Failed(1, receiver_ + " answered " + why);
  }

  // Connects and asks once, waiting the whole time-out for the first answer.
  bool Start() {
    const Clock::time_point deadline = After(inv_.timeout);
    std::string reason;
    if (!client_.Resolve(inv_.router, deadline, &reason)) return Failed(2, reason);
    run_.endpoint = client_.Endpoint();
    link_ = client_.Connect(run_.name, deadline, &reason);
    if (!link_) return Failed(2, reason);
    receiver_ = BusinessName(inv_.to.empty() ? "Business_Platform" : inv_.to);
    const std::vector<std::string> keys =
        inv_.keys.empty() ? std::vector<std::string>{"Language"} : inv_.keys;
    frames_.Make(MakeRequest(run_.name, receiver_, "Query", QueryParameter(keys), true,
                             WholeSeconds(inv_.timeout)));
    sequenceBase_ = std::stol(GenSequence());
    std::string frame;
    const std::string sequence = NextQuery(&frame);
    Json::Value answer;
    if (!client_.SendRaw(link_, frame, &reason)) return Failed(2, reason);
    if (!client_.WaitResponse(link_, sequence, After(inv_.timeout), &answer, &reason))
      return Failed(2, "no answer from " + receiver_ + ": " + reason);
    link_->Inbox().clear();
    return IsSuccess(answer);
  }

  bool RoundTrips() {
    run_.micros.reserve(static_cast<size_t>(run_.trips));
    std::string reason, frame;
    Json::Value answer;
    for (long i = 0; i < run_.trips; ++i) {
      if ((i & 255) == 0 && shared_.Aborted()) return true;
      frame.clear();
      const std::string sequence = NextQuery(&frame);
      const Clock::time_point t0 = Clock::now();
      if (!client_.SendRaw(link_, frame, &reason)) return Failed(2, reason);
      if (!client_.WaitResponse(link_, sequence, After(inv_.timeout), &answer, &reason))
        return Failed(2, "no answer from " + receiver_ + " after " + std::to_string(i) + " of " +
                             std::to_string(run_.trips) + " round trips: " + reason);
      run_.micros.push_back(Micros(Clock::now() - t0));
      if (!IsSuccess(answer)) return false;
      link_->Inbox().clear();  // anything else sent to this client is not measured
      shared_.trips.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

  bool Pipelined() {
    const long total = run_.pipelined;
    std::unordered_set<std::string> outstanding;
    long sent = 0, answered = 0, seen = 0;
    std::string reason, batch;
    int code = 0;
    auto queue = [&] {
      outstanding.insert(NextQuery(&batch));
      ++sent;
    };
    // The queries queued since the last write, in one write.
    auto flush = [&] {
      if (batch.empty() || code != 0) return;
      if (!client_.SendRaw(link_, batch, &reason)) code = 2;
      batch.clear();
    };
    outstanding.reserve(static_cast<size_t>(inv_.bench.window) * 2);
    run_.pipeStart = Clock::now();
    Clock::time_point progress = run_.pipeStart;
    while (sent < total && sent < inv_.bench.window) queue();
    flush();
    // Takes the answers that arrived, sends one new query per answer.
    auto pump = [&] {
      auto& inbox = link_->Inbox();
      while (!inbox.empty() && code == 0) {
        const Json::Value& p = inbox.front();
        if (Text(p, "MsgType") == "Response" && outstanding.erase(Text(p, "Sequence")) == 1) {
          if (!IsSuccess(p)) {
            code = 1;
            reason = run_.reason;
            break;
          }
          ++answered;
          shared_.pipelined.fetch_add(1, std::memory_order_relaxed);
          if (sent < total) queue();
        }
        inbox.pop_front();
      }
      flush();
      if (answered != seen) {
        seen = answered;
        progress = Clock::now();
      }
      return code != 0 || answered == total || !link_->IsOpen();
    };
    while (!client_.RunUntil(pump, After(0.25))) {
      if (shared_.Aborted()) return true;
      if (Clock::now() - progress > std::chrono::duration<double>(inv_.timeout))
        return Failed(2, "no answer from " + receiver_ + " within the time-out after " +
                             std::to_string(answered) + " of " + std::to_string(total) +
                             " pipelined queries");
    }
    run_.pipeEnd = Clock::now();
    if (code != 0) return Failed(code, reason);
    if (answered < total)
      return Failed(2, "connection to the router lost after " + std::to_string(answered) + " of " +
                           std::to_string(total) + " pipelined queries: " + link_->Error());
    return true;
  }

  const Invocation& inv_;
  Shared& shared_;
  ClientRun& run_;
  BusClient client_;
  Link* link_ = nullptr;
  std::string receiver_;
  QueryFrames frames_;
  long sequenceBase_ = 0;
  long sequenceCount_ = 0;
};

double Round1(double v) { return std::round(v * 10) / 10; }

std::string Number(double v) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << v;
  return s.str();
}

}  // namespace

int RunBench(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.router.empty()) {
    err << "dorrit-bus: no router address: use --router ADDRESS or set DORRIT_ROUTER" << std::endl;
    return 2;
  }
  const int clients = inv.bench.clients < 1 ? 1 : inv.bench.clients;
  const std::string base = inv.as.empty() ? "dorrit-bus-" + GenSequence() : inv.as;
  std::vector<ClientRun> runs(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    ClientRun& r = runs[static_cast<size_t>(i)];
    r.name = clients == 1 ? base : base + "-" + std::to_string(i + 1);
    r.trips = inv.bench.trips / clients + (i < inv.bench.trips % clients ? 1 : 0);
    r.pipelined = inv.bench.pipelined / clients + (i < inv.bench.pipelined % clients ? 1 : 0);
  }

  Shared shared;
  std::vector<std::thread> threads;
  for (auto& r : runs) {
    threads.emplace_back([&inv, &shared, &r] {
      {
        BenchClient client(inv, shared, r);
        client.Run();
      }
      std::lock_guard<std::mutex> l(shared.lock);
      ++shared.finished;
      shared.changed.notify_all();
    });
  }

  // A progress line on a terminal, rewritten in place.
  const bool progress = TavrinBoard::os::IsTerminal(TavrinBoard::os::StdStream::kError);
  size_t shown = 0;
  {
    std::unique_lock<std::mutex> l(shared.lock);
    while (shared.finished < clients) {
      shared.changed.wait_for(l, std::chrono::milliseconds(250));
      if (!progress || shared.finished == clients) continue;
      std::string line = "round trips " + std::to_string(shared.trips.load()) + "/" +
                         std::to_string(inv.bench.trips) + "  pipelined " +
                         std::to_string(shared.pipelined.load()) + "/" +
                         std::to_string(inv.bench.pipelined);
      const size_t width = line.size();
      if (line.size() < shown) line.append(shown - line.size(), ' ');
      shown = width;
      err << '\r' << line << std::flush;
    }
  }
  for (auto& t : threads) t.join();
  if (progress && shown > 0) err << '\r' << std::string(shown, ' ') << '\r' << std::flush;

  for (const auto& r : runs) {
    if (r.code != 0) {
      err << "dorrit-bus: " << r.reason << std::endl;
      return r.code;
    }
  }

  std::vector<double> micros;
  Clock::time_point start = runs[0].pipeStart, end = runs[0].pipeEnd;
  for (const auto& r : runs) {
    micros.insert(micros.end(), r.micros.begin(), r.micros.end());
    start = std::min(start, r.pipeStart);
    end = std::max(end, r.pipeEnd);
  }
  const LatencySummary s = Summarize(std::move(micros));
  const double seconds = std::chrono::duration<double>(end - start).count();
  const double rate = inv.bench.pipelined > 0 && seconds > 0 ? inv.bench.pipelined / seconds : 0;
  const std::string receiver = BusinessName(inv.to.empty() ? "Business_Platform" : inv.to);
  const std::vector<std::string> keys =
      inv.keys.empty() ? std::vector<std::string>{"Language"} : inv.keys;

  if (inv.json) {
    Json::Value doc(Json::objectValue);
    doc["to"] = receiver;
    doc["router"] = runs[0].endpoint;
    for (const auto& k : keys) doc["keys"].append(k);
    doc["clients"] = clients;
    Json::Value trips(Json::objectValue);
    trips["count"] = Json::UInt64(s.count);
    trips["p50_us"] = Round1(s.p50);
    trips["p90_us"] = Round1(s.p90);
    trips["p99_us"] = Round1(s.p99);
    trips["max_us"] = Round1(s.max);
    trips["mean_us"] = Round1(s.mean);
    doc["round_trips"] = trips;
    Json::Value pipe(Json::objectValue);
    pipe["count"] = Json::Int64(inv.bench.pipelined);
    pipe["window"] = Json::Int64(inv.bench.window);
    pipe["seconds"] = std::round(seconds * 1e6) / 1e6;
    pipe["per_second"] = std::round(rate);
    doc["pipelined"] = pipe;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["precision"] = 12;  // no binary noise in the decimal figures
    out << Json::writeString(writer, doc) << std::endl;
    return 0;
  }
  std::string keyText;
  for (const auto& k : keys) keyText += (keyText.empty() ? "" : ",") + k;
  out << "bench " << receiver << " through " << runs[0].endpoint << ": query " << keyText << ", "
      << clients << (clients == 1 ? " client" : " clients") << "\n";
  if (s.count > 0)
    out << "round trips  " << s.count << "  p50 " << Number(s.p50) << " us  p90 " << Number(s.p90)
        << " us  p99 " << Number(s.p99) << " us  max " << Number(s.max) << " us  mean "
        << Number(s.mean) << " us\n";
  if (inv.bench.pipelined > 0)
    out << "pipelined    " << inv.bench.pipelined << "  window " << inv.bench.window
        << (clients == 1 ? "" : " per client") << "  " << static_cast<long>(std::round(rate))
        << " queries/s  (" << Number(seconds * 1000) << " ms)\n";
  out << std::flush;
  return 0;
}

}  // namespace dorrit_bus
