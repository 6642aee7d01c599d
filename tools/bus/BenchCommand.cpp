#include "BenchCommand.h"

#include "BusCli.h"
#include "BusClient.h"
#include "tools/buscore/BusCommands.h"
#include "Percentile.h"
#include "tools/buscore/BusWire.h"
#include "ProgressLine.h"
#include "os/Terminal.h"
#include "wire/Frame.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace dorrit_bus {

// Takes its own copy because it sorts, which the percentiles and the maximum rely on. Samples 30,
// 10, 20 give a maximum of 30 and a mean of 20; without samples the figures keep their initial
// values.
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
  // The limit holds per connection: 4 clients with a window of 32 have up to 128 queries in flight
  // together.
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
    // A placeholder as long as the real numbers, so that overwriting it later leaves the frame's
    // length unchanged.
    request["Sequence"] = "SEQ100000";
    frame_ = TavrinBoard::wire::MakeFrame(CompactJson(request));
    const std::string mark = "\"Sequence\":\"SEQ100000\"";
    // The mark is 22 characters long and its digits start at offset 15, which is 22 - 7 (six
    // digits and the closing quote). The search needs the pair to be written without spaces.
    at_ = frame_.find(mark) + mark.size() - 7;
  }
  // Appends the frame with Sequence "SEQ" + number (100000-999999) to *out;
  // returns that Sequence.
  std::string Append(long number, std::string* out) {
    // The number must have exactly six digits, or the replacement would change the frame's length.
    const std::string digits = std::to_string(number);
    // *out may already hold earlier frames of a batch, so the offset counts from where this one
    // begins.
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
  // Waiters watch this and not arrived, which is reset to 0 as soon as the last client comes.
  int generation = 0;    // barriers passed
  int finished = 0;      // clients that returned
  std::atomic<bool> abort{false};  // a client failed or the run was interrupted: all stop
  // The two counters feed the progress line; the printed results come from the ClientRun objects.
  std::atomic<long> trips{0};
  std::atomic<long> pipelined{0};

  // Waits until all `clients` arrived; false when a client failed.
  bool Barrier(int clients) {
    // With 3 clients the first two wait; the third resets the count, raises the generation and
    // wakes them. A client that leaves because of an abort stays counted, which does no harm since
    // no later barrier can succeed.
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
    // The flag is set under the lock so that a client between testing its wait condition and going
    // to sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> l(lock);
    abort = true;
    changed.notify_all();
  }
  bool Aborted() const { return abort.load(); }
};

struct ClientRun {
  // Set before the thread starts.
  std::string name;
  long trips = 0;
  long pipelined = 0;
  // Results.
  std::string endpoint;
  std::vector<double> micros;
  bool started = false;  // the first query was answered: measuring began
  bool piped = false;    // the pipelined phase started
  // Updated at each answer, so it is right even when the phase is cut short.
  long pipeAnswered = 0;
  Clock::time_point pipeStart{}, pipeEnd{};
  // Stays 0 for a client that merely stopped because of the abort flag; RunBench finds the one to
  // blame by a non-zero code.
  int code = 0;
  std::string reason;
};

class BenchClient {
 public:
  BenchClient(const Invocation& inv, Shared& shared, ClientRun& run)
      : inv_(inv), shared_(shared), run_(run) {}

  // A client that failed still goes to the barrier, which returns false because abort is set, and
  // so ends there like the others.
  void Run() {
    if (!Start()) shared_.Fail();
    if (!shared_.Barrier(inv_.bench.clients)) return;
    if (!RoundTrips()) shared_.Fail();
    if (!shared_.Barrier(inv_.bench.clients)) return;
    if (!Pipelined()) shared_.Fail();
  }

 private:
  // Returns false so that callers can record the failure and leave in one statement. Code 1 means
  // the receiver answered with an error, 2 that no usable answer came.
  bool Failed(int code, const std::string& reason) {
    run_.code = code;
    run_.reason = reason;
    return false;
  }

  // Appends the next query's frame to *out; returns its Sequence.
  std::string NextQuery(std::string* out) {
    // Keeps the number within six digits: a sum of 899999 gives 999999 and 900000 starts again at
    // 100000.
    return frames_.Append(100000 + (sequenceBase_ + sequenceCount_++) % 900000, out);
  }

  // Besides testing the answer, this records the failure in run_. Result "Fail", ErrCode "7" and
  // ErrMsg "busy" read as "Fail 7: busy".
  bool IsSuccess(const Json::Value& answer) {
    if (Text(answer, "Result") == "Success") return true;
    std::string why = Text(answer, "Result");
    if (why.empty()) why = "an answer without Result";
    if (!Text(answer, "ErrCode").empty()) why += " " + Text(answer, "ErrCode");
    if (!Text(answer, "ErrMsg").empty()) why += ": " + Text(answer, "ErrMsg");
    return Failed(1, receiver_ + " answered " + why);
  }

  // WaitResponse in slices of a tenth of a second, so that a stop of the
  // run ends the wait soon; false on the deadline, a lost link or a stop.
  bool Await(const std::string& sequence, Clock::time_point deadline, Json::Value* answer,
             std::string* reason) {
    for (;;) {
      const Clock::time_point slice = std::min(deadline, After(0.1));
      if (client_.WaitResponse(link_, sequence, slice, answer, reason)) return true;
      if (!link_->IsOpen() || Clock::now() >= deadline || shared_.Aborted()) return false;
    }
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
    Json::Value first = MakeRequest(run_.name, receiver_, "Query", QueryParameter(keys), true,
                                    WholeSeconds(inv_.timeout));
    frames_.Make(first);
    sequenceBase_ = std::stol(GenSequence());
    std::string frame;
    const std::string sequence = NextQuery(&frame);
    // The first query asks the router to answer it when nobody has the
    // receiver's name, so a receiver not on the bus is said at once.
    first["Sequence"] = sequence;
    first["ReportUndelivered"] = true;
    Json::Value answer;
    if (!client_.Send(link_, first, &reason)) return Failed(2, reason);
    if (!Await(sequence, After(inv_.timeout), &answer, &reason))
      return shared_.Aborted() ? false : Failed(2, "no answer from " + receiver_ + ": " + reason);
    if (Text(answer, "ErrCode") == "997" && answer.isMember("Undelivered"))
      return Failed(kNotOnTheBus,
                    AppName(receiver_) + " is not on the bus (dorrit-bus names lists who is)");
    link_->Inbox().clear();
    run_.started = IsSuccess(answer);
    return run_.started;
  }

  bool RoundTrips() {
    // Reserved up front so that the list does not reallocate between timed queries.
    run_.micros.reserve(static_cast<size_t>(run_.trips));
    std::string reason, frame;
    Json::Value answer;
    for (long i = 0; i < run_.trips; ++i) {
      // A stop counts as success here, so this client is not blamed; the next barrier ends it.
      if (shared_.Aborted()) return true;
      frame.clear();
      const std::string sequence = NextQuery(&frame);
      // Taken after the frame is built, so the sample covers sending, waiting and receiving.
      const Clock::time_point t0 = Clock::now();
      if (!client_.SendRaw(link_, frame, &reason)) return Failed(2, reason);
      if (!Await(sequence, After(inv_.timeout), &answer, &reason)) {
        if (shared_.Aborted()) return true;
        return Failed(2, "no answer from " + receiver_ + " after " + std::to_string(i) + " of " +
                             std::to_string(run_.trips) + " round trips: " + reason);
      }
      run_.micros.push_back(Micros(Clock::now() - t0));
      if (!IsSuccess(answer)) return false;
      link_->Inbox().clear();  // anything else sent to this client is not measured
      shared_.trips.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  }

  // Fills the window, then sends one query per answer until total is reached. With 5 queries and a
  // window of 2, two go out first, three follow one by one as answers arrive, and the window then
  // drains.
  bool Pipelined() {
    const long total = run_.pipelined;
    std::unordered_set<std::string> outstanding;
    long sent = 0, answered = 0, seen = 0;
    std::string reason, batch;
    int code = 0;
    // Only adds the frame to the batch; nothing is sent before flush.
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
    // The set never holds more than the window, since a new query follows an erased one. The room
    // avoids rehashing while the clock runs.
    outstanding.reserve(static_cast<size_t>(inv_.bench.window) * 2);
    run_.piped = true;
    run_.pipeStart = Clock::now();
    // The time of the last answer, against which the time-out is measured.
    Clock::time_point progress = run_.pipeStart;
    while (sent < total && sent < inv_.bench.window) queue();
    flush();
    // Takes the answers that arrived, sends one new query per answer.
    auto pump = [&] {
      auto& inbox = link_->Inbox();
      while (!inbox.empty() && code == 0) {
        // A reference into the inbox, so the entry may be popped only after its last use.
        const Json::Value& p = inbox.front();
        // erase returns 1 only for a Sequence still awaited, so repeated answers and other
        // packages are dropped without being counted.
        if (Text(p, "MsgType") == "Response" && outstanding.erase(Text(p, "Sequence")) == 1) {
          if (!IsSuccess(p)) {
            code = 1;
            reason = run_.reason;
            break;
          }
          ++answered;
          run_.pipeAnswered = answered;
          shared_.pipelined.fetch_add(1, std::memory_order_relaxed);
          if (sent < total) queue();
        }
        inbox.pop_front();
      }
      // Sent once the inbox is drained, so the queries that follow several answers share one
      // write.
      flush();
      if (answered != seen) {
        seen = answered;
        progress = Clock::now();
      }
      // A closed link also ends the loop; the checks after it tell that case from a complete run.
      return code != 0 || answered == total || !link_->IsOpen();
    };
    while (!client_.RunUntil(pump, After(0.25))) {
      // Refreshed in every slice so that a stopped or timed-out run still has an end time for its
      // rate.
      run_.pipeEnd = Clock::now();
      if (shared_.Aborted()) return true;
      // Limits the silence since the last answer, not the whole phase: a long run goes on as long
      // as answers keep coming.
      if (Clock::now() - progress > std::chrono::duration<double>(inv_.timeout))
        return Failed(2, "no answer from " + receiver_ + " within the time-out after " +
                             std::to_string(answered) + " of " + std::to_string(total) +
                             " pipelined queries");
    }
    run_.pipeEnd = Clock::now();
    if (code != 0) return Failed(code, reason);
    // With no error code, missing answers mean the link closed. A link that closes after the last
    // answer is no failure.
    if (answered < total)
      return Failed(2, "connection to the router lost after " + std::to_string(answered) + " of " +
                           std::to_string(total) + " pipelined queries: " + link_->Error());
    return true;
  }

  const Invocation& inv_;
  Shared& shared_;
  ClientRun& run_;
  BusClient client_;
  // Set by Start before the phases use it; if it stays null, Run ends at the first barrier.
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

namespace {

// The figures of what was measured; `partial` when the run did not end
// (interrupted, or a client failed): counts then say how many of how many.
void PrintFigures(const Invocation& inv, const std::vector<ClientRun>& runs, bool partial,
                  const std::string& why, std::ostream& out) {
  const int clients = static_cast<int>(runs.size());
  std::vector<double> micros;
  long answered = 0;
  bool piped = false;
  Clock::time_point start{}, end{};
  // Samples of all clients go into one list, so the percentiles are over all round trips and not
  // averages of per-client figures.
  for (const auto& r : runs) {
    micros.insert(micros.end(), r.micros.begin(), r.micros.end());
    answered += r.pipeAnswered;
    // A client that never reached this phase has empty time points, which would spoil the minimum.
    if (!r.piped) continue;
    // The span runs from the earliest start to the latest end: clients active from 0 to 2 s and
    // from 0.5 to 3 s give 3 s, and 900 answers then make 300 per second.
    start = piped ? std::min(start, r.pipeStart) : r.pipeStart;
    end = piped ? std::max(end, r.pipeEnd) : r.pipeEnd;
    piped = true;
  }
  const LatencySummary s = Summarize(std::move(micros));
  const double seconds = piped ? std::chrono::duration<double>(end - start).count() : 0;
  const double rate = answered > 0 && seconds > 0 ? answered / seconds : 0;
  const std::string receiver = BusinessName(inv.to.empty() ? "Business_Platform" : inv.to);
  const std::vector<std::string> keys =
      inv.keys.empty() ? std::vector<std::string>{"Language"} : inv.keys;

  if (inv.json) {
    Json::Value doc(Json::objectValue);
    doc["to"] = receiver;
    doc["router"] = runs[0].endpoint;
    for (const auto& k : keys) doc["keys"].append(k);
    doc["clients"] = clients;
    if (partial) {
      doc["partial"] = true;
      doc["reason"] = why;
    }
    Json::Value trips(Json::objectValue);
    trips["count"] = Json::UInt64(s.count);
    if (partial) trips["of"] = Json::Int64(inv.bench.trips);
    trips["p50_us"] = Round1(s.p50);
    trips["p90_us"] = Round1(s.p90);
    trips["p99_us"] = Round1(s.p99);
    trips["max_us"] = Round1(s.max);
    trips["mean_us"] = Round1(s.mean);
    doc["round_trips"] = trips;
    Json::Value pipe(Json::objectValue);
    // In a complete run every client answered its whole share, so the requested count is the
    // answered one.
    pipe["count"] = Json::Int64(partial ? answered : inv.bench.pipelined);
    if (partial) pipe["of"] = Json::Int64(inv.bench.pipelined);
    pipe["window"] = Json::Int64(inv.bench.window);
    pipe["seconds"] = std::round(seconds * 1e6) / 1e6;
    pipe["per_second"] = std::round(rate);
    doc["pipelined"] = pipe;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["precision"] = 12;  // no binary noise in the decimal figures
    out << Json::writeString(writer, doc) << std::endl;
    return;
  }
  std::string keyText;
  for (const auto& k : keys) keyText += (keyText.empty() ? "" : ",") + k;
  out << "bench " << receiver << " through " << runs[0].endpoint << ": query " << keyText << ", "
      << clients << (clients == 1 ? " client" : " clients") << (partial ? ", partial: " + why : "")
      << "\n";
  // A phase that was not asked for gets no line, while a partial run shows "0 of N" for round
  // trips that never began.
  if (s.count > 0 || (partial && inv.bench.trips > 0)) {
    out << "round trips  " << s.count;
    if (partial) out << " of " << inv.bench.trips << " (partial)";
    if (s.count > 0)
      out << "  p50 " << Number(s.p50) << " us  p90 " << Number(s.p90) << " us  p99 "
          << Number(s.p99) << " us  max " << Number(s.max) << " us  mean " << Number(s.mean)
          << " us";
    out << "\n";
  }
  if (inv.bench.pipelined > 0 && (!partial || piped)) {
    out << "pipelined    " << (partial ? answered : inv.bench.pipelined);
    if (partial) out << " of " << inv.bench.pipelined << " (partial)";
    out << "  window " << inv.bench.window << (clients == 1 ? "" : " per client") << "  "
        << static_cast<long>(std::round(rate)) << " queries/s  (" << Number(seconds * 1000)
        << " ms)\n";
  }
  out << std::flush;
}

}  // namespace

int RunBench(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.router.empty()) {
    err << "dorrit-bus: no router address: use --router ADDRESS or set DORRIT_ROUTER" << std::endl;
    return 2;
  }
  const int clients = inv.bench.clients < 1 ? 1 : inv.bench.clients;
  const std::string base = inv.as.empty() ? "dorrit-bus-" + GenSequence() : inv.as;
  // Sized once before the threads start and never resized, because they hold references to its
  // elements.
  std::vector<ClientRun> runs(static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    ClientRun& r = runs[static_cast<size_t>(i)];
    r.name = clients == 1 ? base : base + "-" + std::to_string(i + 1);
    // The remainder goes to the first clients: 10 trips over 4 clients make 3, 3, 2 and 2.
    r.trips = inv.bench.trips / clients + (i < inv.bench.trips % clients ? 1 : 0);
    r.pipelined = inv.bench.pipelined / clients + (i < inv.bench.pipelined % clients ? 1 : 0);
  }

  // Ctrl+C and SIGTERM stop the clients; what they measured is printed.
  asio::io_context signalIo;
  asio::signal_set signals(signalIo, SIGINT, SIGTERM);
  std::atomic<bool> interrupted{false};
  Shared shared;
  // The handler runs inside signalIo.poll() on the main thread, not in signal context, so it may
  // take the lock in Fail.
  signals.async_wait([&](const asio::error_code& ec, int) {
    // Cancelling the wait at the end also calls the handler, with an error; that is not an
    // interruption.
    if (ec) return;
    interrupted = true;
    shared.Fail();
  });

  std::vector<std::thread> threads;
  for (auto& r : runs) {
    // The inner block destroys the client before the thread counts itself as finished.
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
  ProgressLine line(err, std::chrono::milliseconds(250));
  for (;;) {
    {
      std::unique_lock<std::mutex> l(shared.lock);
      // Checked before waiting too, since the last client may have finished while the lock was
      // released.
      if (shared.finished == clients) break;
      shared.changed.wait_for(l, std::chrono::milliseconds(100));
      if (shared.finished == clients) break;
    }
    // Must run without the lock: the signal handler calls Fail, which takes the same mutex.
    signalIo.poll();
    if (progress)
      line.Update("round trips " + std::to_string(shared.trips.load()) + "/" +
                  std::to_string(inv.bench.trips) + "  pipelined " +
                  std::to_string(shared.pipelined.load()) + "/" +
                  std::to_string(inv.bench.pipelined));
  }
  for (auto& t : threads) t.join();
  signals.cancel();
  signalIo.poll();
  if (progress) line.Clear();

  // Picks the failed client with the lowest number, which need not be the one that failed first.
  const ClientRun* failed = nullptr;
  for (const auto& r : runs)
    if (r.code != 0) {
      failed = &r;
      break;
    }
  if (!failed && !interrupted) {
    PrintFigures(inv, runs, false, "", out);
    return 0;
  }
  // What was measured before the stop, marked partial, then why.
  if (interrupted) failed = nullptr;  // a client cut short by the stop did not fail
  const std::string why = failed ? failed->reason : "interrupted";
  bool measuring = false;  // some client got past its first answer
  for (const auto& r : runs) measuring = measuring || r.started;
  // Without a client past its first answer there is nothing to show, and only the reason is
  // printed.
  if (measuring) PrintFigures(inv, runs, true, failed ? "stopped by a failure" : "interrupted", out);
  err << "dorrit-bus: " << why << std::endl;
  return failed ? failed->code : kInterrupted;
}

}  // namespace dorrit_bus
