// Faults from outside the plugin, with the real router and hosts:
// - the router killed and started again on its port many times while a client
//   keeps querying: each time the plugin registers again and answers every
//   query sent after that, and its host keeps its threads and descriptors;
// - the plugin started and stopped many times in one process (fault-host):
//   threads, descriptors (handles) and memory back at their first values;
// - one client floods the platform with queries and reads nothing while
//   another asks once a second: the plugin's memory stays bounded, the other
//   client is answered, the platform stays on the bus, and the memory comes
//   back once the flood is over;
// - one client floods the platform and reads its answers slowly: the
//   platform is neither held nor closed for it, the other client is answered;
// - 5,000 connections opened and closed: the router's memory comes back;
// - the platform busy in a 5 s script call under a flood is not closed, and
//   two other clients go on asking each other;
// - 100 peers hold open 15 MiB frames: the router stays under its bound.
// The win32 build runs the same cases under Wine, shorter.
#include "E2eSupport.h"
#include "ProcessProbe.h"

#include "support/TestSupport.h"
#include "wire/Frame.h"
#include "wire/Protocol.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <memory>
#include <sstream>

// Under AddressSanitizer (freed memory held in quarantine) and
// ThreadSanitizer (shadow memory and the records of every thread that ever
// ran) a process's resident memory says nothing about leaks: the memory
// bounds are left out there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DORRIT_FAULT_SANITIZED_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DORRIT_FAULT_SANITIZED_MEMORY 1
#endif

namespace e2e {
namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
constexpr int kRestarts = 5;  // Wine starts processes slowly
constexpr int kCycles = 10;
constexpr int kFloodQueries = 200000;  // Wine's sockets and threads are slower
#else
constexpr bool kWindows = false;
constexpr int kRestarts = 20;
constexpr int kCycles = 50;
constexpr int kFloodQueries = 1000000;
#endif

// The number of rounds: DORRIT_FAULT_ROUNDS in the environment overrides the
// default (for longer runs by hand).
int Rounds(int byDefault) {
  const char* text = std::getenv("DORRIT_FAULT_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : byDefault;
}

// Memory after a cycle may exceed the first cycle's by this much: the
// allocator keeps freed blocks and thread stacks for reuse, and the log
// library's buffers grow with what was written (natively the resident set
// grew by under 100 KiB over 50 cycles). A leak of 20 KiB per cycle (a Lua
// state with its libraries, or two receive buffers) goes past it within the
// 50 cycles. Under AddressSanitizer freed memory is held in quarantine, so
// memory is not compared there (LeakSanitizer checks the exit instead).
constexpr int64_t kMemoryTolerance = 1 << 20;

// How far above idle the host may stay once a script that filled its memory
// budget was cut.
constexpr int64_t kScriptRest = int64_t{16} << 20;

constexpr const char* kPlatform = "Business_Platform";

long long Ms(std::chrono::steady_clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string Registered(const std::string& name) { return "registered as [" + name + "]"; }

// A router on a given port (0: a free one), killed and started again at will.
class RestartingRouter {
 public:
  bool Start(int port) {
    process_ = std::make_unique<ChildProcess>();
    const std::string listen = "tcp://127.0.0.1:" + std::to_string(port);
    if (!process_->Start(Join(BinDir(), ExeName("dorrit-router")), {"--listen", listen, "--quiet"})) {
      return false;
    }
    std::string line;
    if (!process_->WaitForOutput("listening on tcp://", kWait, &line)) return false;
    port_ = std::atoi(line.c_str() + line.rfind(':') + 1);
    return port_ > 0 && (port == 0 || port_ == port);
  }
  void Kill() {
    if (!process_) return;
    const auto begun = std::chrono::steady_clock::now();
    process_->Kill();
    process_->Wait(kWait);
    std::printf("router killed and gone in %lld ms\n", Ms(std::chrono::steady_clock::now() - begun));
  }
  int Port() const { return port_; }
  std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  ChildProcess& Process() { return *process_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

// Waits until pid holds what it held at base (threads and descriptors; see
// SameHoldings).
bool SettlesAt(int pid, const fault::ProcessCounts& base, fault::ProcessCounts* now) {
  return dorrit_test::WaitUntil([&] {
    *now = fault::CountsOf(pid);
    return fault::SameHoldings(*now, base);
  }, kWait);
}

bool AnswersQueries(BusClient& client, int n, std::string* why) {
  for (int i = 0; i < n; ++i) {
    Json::Value answer;
    if (!client.Query(ParseJson(R"({"Language":"","CurrentApp":""})"), &answer)) {
      *why = "query " + std::to_string(i) + " not answered";
      return false;
    }
    if (!answer.isObject() || !answer.isMember("Language")) {
      *why = "query " + std::to_string(i) + " answered " + CompactJson(answer);
      return false;
    }
  }
  return true;
}

TEST(Fault, RouterRestartsOnItsPort) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  const int port = router.Port();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "warn"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  int pid = 0;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return (pid = fault::FindChild(ExeName("dorrit-host"))) != 0; }));
  {
    BusClient client;
    ASSERT_TRUE(client.Connect(port, "Business_FaultClient"));
    std::string why;
    ASSERT_TRUE(AnswersQueries(client, 3, &why)) << why;
  }
  const fault::ProcessCounts base = fault::CountsOf(pid);
  ASSERT_GT(base.threads, 0);
  ASSERT_GT(base.handles, 0);

  for (int round = 1; round <= Rounds(kRestarts); ++round) {
    SCOPED_TRACE("restart " + std::to_string(round));
    {
      // A query in flight when the router dies: its answer is lost with the
      // connection, and the plugin must not care.
      BusClient last;
      ASSERT_TRUE(last.Connect(port, "Business_FaultClient"));
      const Json::Value query = last.Request(kPlatform, "Query", ParseJson(R"({"Language":""})"), true);
      ASSERT_TRUE(last.Send(query));
      if (kWindows) {
        // Under Wine the router dies only once the answer has passed it. A
        // router killed just as the plugin's answer reached it (read, but
        // the read not yet reported to the wineserver) leaves its end of the
        // plugin's connection open in the wineserver for good: both ends
        // established, both queues empty, the far end owned by the
        // wineserver alone, the router that had it gone. The plugin waits,
        // rightly, on a connection that is alive to TCP, and never comes
        // back (about 1 restart in 400 under load). On Windows a killed
        // process's sockets close with it, so this is no case of the
        // plugin's; the loss of an answer to a dead router is still met
        // natively, where the query stays in flight at the kill.
        ASSERT_TRUE(last.WaitFor([&](const Json::Value& p) { return p["Sequence"] == query["Sequence"]; }));
      }
      router.Kill();
    }
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(router.Start(port)) << "port " << port << " not taken again: " << router.Process().Output();
    const auto listening = std::chrono::steady_clock::now();
    bool registered = router.Process().WaitForOutput(Registered(kPlatform), 20s);
    std::string probe;
    if (!registered) {
      // Which side is stuck: a client of the test's own that connects now
      // either reaches the router (then the plugin does not come back) or
      // does not (then the router, or what stands under it, takes nothing).
      BusClient other;
      probe = other.Connect(port, "Business_FaultProbe") ? "a new client of the test registered"
                                                         : "a new client of the test did not register either";
      registered = router.Process().WaitForOutput(Registered(kPlatform), 40s);
    }
    ASSERT_TRUE(registered) << "plugin not registered again (" << probe << ")\nhost:\n"
                            << host.Output() << "router:\n" << router.Process().Output();
    std::printf("restart %d: router listening after %lld ms, plugin registered %lld ms later\n", round,
                Ms(listening - killed), Ms(std::chrono::steady_clock::now() - listening));
    BusClient client;
    ASSERT_TRUE(client.Connect(port, "Business_FaultClient"));
    std::string why;
    ASSERT_TRUE(AnswersQueries(client, 5, &why)) << why << "\n" << host.Output();
    fault::ProcessCounts now;
    EXPECT_TRUE(SettlesAt(pid, base, &now))
        << "host holds " << fault::Describe(now) << ", after the first registration "
        << fault::Describe(base);
  }
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

// fault-host staged beside the plugin, so the plugin finds conf/ and its
// script, as on the device.
class CycleHost {
 public:
  explicit CycleHost(const Stage& stage) : stage_(stage) {}
  bool Start() {
    std::error_code ec;
    const std::string program = Join(stage_.Bin(), ExeName("fault-host"));
    std::filesystem::copy_file(Join(BinDir(), ExeName("fault-host")), program,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    if (!process_.Start(program, {}, {{"DORRIT_LOG_CONSOLE", "warn"}})) return false;
    if (!process_.WaitForOutput("fault-host: ready")) return false;
    return dorrit_test::WaitUntil([&] { return (pid_ = fault::FindChild(ExeName("fault-host"))) != 0; });
  }
  // Sends a command and waits for its n-th answer line.
  bool Command(const std::string& line, const std::string& answer, int n) {
    return process_.WriteLine(line) && process_.WaitCount(answer, n, 60s);
  }
  int Pid() const { return pid_; }
  ChildProcess& Process() { return process_; }

 private:
  const Stage& stage_;
  ChildProcess process_;
  int pid_ = 0;
};

TEST(Fault, StartStopCyclesInOneProcess) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  CycleHost host(stage);
  ASSERT_TRUE(host.Start()) << host.Process().Output();
  BusClient client;
  ASSERT_TRUE(client.Connect(router.Port(), "Business_FaultClient"));

  fault::ProcessCounts base;
  std::ostringstream memory;  // per cycle, for the failure message
  for (int cycle = 1; cycle <= Rounds(kCycles); ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(host.Command(std::string("start ") + kPlatform + " " + router.Address(),
                             "fault-host: started 0", cycle))
        << host.Process().Output();
    ASSERT_TRUE(router.Process().WaitCount(Registered(kPlatform), cycle, 60s)) << host.Process().Output();
    std::string why;
    ASSERT_TRUE(AnswersQueries(client, 2, &why)) << why << "\n" << host.Process().Output();
    ASSERT_TRUE(host.Command("stop", "fault-host: stopped 0", cycle)) << host.Process().Output();

    if (cycle == 1) {
      base = fault::CountsOf(host.Pid());
      ASSERT_GT(base.threads, 0);
      ASSERT_GT(base.handles, 0);
      ASSERT_GT(base.memory, 0);
      continue;
    }
    fault::ProcessCounts now;
    EXPECT_TRUE(SettlesAt(host.Pid(), base, &now))
        << "holds " << fault::Describe(now) << ", after the first cycle " << fault::Describe(base);
    memory << " " << now.memory / 1024;
#if !defined(DORRIT_FAULT_SANITIZED_MEMORY)
    EXPECT_LE(now.memory, base.memory + kMemoryTolerance)
        << "KiB after each cycle:" << memory.str() << "; first " << base.memory / 1024;
#endif
  }
  std::printf("memory after the first cycle %lld KiB, then:%s\n",
              static_cast<long long>(base.memory / 1024), memory.str().c_str());
  ASSERT_TRUE(host.Process().WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Process().Wait(kWait, &code)) << host.Process().Output();
  EXPECT_EQ(code, 0) << host.Process().Output();
}

// A script that never returns, in the real host: the platform is stopped
// ("quit") while its script loops, and the host still exits 0. The loop is cut
// by the stop (or by the time limit, should the stop come late), and the
// line saying so is in the log.
TEST(Fault, QuitWhileTheScriptLoops) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ASSERT_TRUE(stage.WriteConf("Script_Platform.lua",
                              "function OnHostedNetworkSwChanged(param) while true do end end\n"));
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "info"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  BusClient client;
  ASSERT_TRUE(client.Connect(router.Port(), "Business_FaultClient"));
  ASSERT_TRUE(client.Event("HostedNetworkSwChanged", ParseJson(R"({"State":"On"})")));
  ASSERT_TRUE(host.WaitForOutput("PT_OBJECT 6", kWait)) << host.Output();  // the call has begun
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << "the host did not end\n" << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
  EXPECT_NE(host.Output().find("Lua function [OnHostedNetworkSwChanged] cut: "), std::string::npos)
      << host.Output();
}


// A script that fills its memory budget, in the real host: the call is cut,
// the memory the script held goes back to the system (the host comes back to
// within 16 MiB of idle, where the budget is 64 MiB), and the function rests:
// the next event fails at once.
TEST(Fault, AScriptCutAtItsMemoryBudgetGivesTheMemoryBack) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ASSERT_TRUE(stage.WriteConf("Script_Platform.lua", R"LUA(
function OnHostedNetworkSwChanged(param)
  local t = {}
  local i = 0
  while true do
    i = i + 1
    t[i] = string.rep("x", 1000) .. i
  end
end
)LUA"));
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "error"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  int pid = 0;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return (pid = fault::FindChild(ExeName("dorrit-host"))) != 0; }));
  BusClient client;
  ASSERT_TRUE(client.Connect(router.Port(), "Business_FaultClient"));
  std::string why;
  ASSERT_TRUE(AnswersQueries(client, 3, &why)) << why;
  const int64_t idle = fault::CountsOf(pid).memory;
  ASSERT_GT(idle, 0);

  ASSERT_TRUE(client.Event("HostedNetworkSwChanged", ParseJson(R"({"State":"On"})")));
  ASSERT_TRUE(host.WaitForOutput("Lua function [OnHostedNetworkSwChanged] cut: the Lua state "
                                 "reached its memory budget", 60s)) << host.Output();
  ASSERT_TRUE(AnswersQueries(client, 1, &why)) << why;  // the call is over
#if !defined(DORRIT_FAULT_SANITIZED_MEMORY)
  int64_t after = -1;
  EXPECT_TRUE(dorrit_test::WaitUntil([&] {
    after = fault::CountsOf(pid).memory;
    return after <= idle + kScriptRest;
  }, kWait)) << "KiB: idle " << idle / 1024 << ", after the cut " << after / 1024 << host.Output();
  std::printf("memory idle %lld KiB, after the script's cut %lld KiB\n",
              static_cast<long long>(idle / 1024), static_cast<long long>(after / 1024));
#endif
  ASSERT_TRUE(client.Event("HostedNetworkSwChanged", ParseJson(R"({"State":"Off"})")));
  EXPECT_TRUE(host.WaitForOutput("Lua function [OnHostedNetworkSwChanged] rests: it was cut at its "
                                 "limit and waits for its script to change.")) << host.Output();
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

// The flood's bounds. The plugin's memory stays within kFloodMemory of idle
// while the flood lasts and once it is over (its queues are bounded:
// requests, received and unsent bytes): the README's bound. Each query of the
// steady client must be answered within kSteadyBound, room for a loaded
// machine, so that a platform that stalls fails here; how fast the answers
// are at the worst moment (the 1 s target) is `make bench`'s figure, measured
// and printed there.
constexpr int64_t kFloodMemory = int64_t{16} << 20;
constexpr auto kSteadyBound = 3s;

// A client that registers and then writes queries to the platform as fast
// as TCP takes them, and never reads. Runs on its own thread and io_context;
// Stop ends it from any thread.
class Flooder {
 public:
  ~Flooder() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }
  // readPerSecond > 0: also reads its answers, at about that many bytes a
  // second (a slow reader rather than a deaf one).
  void Start(int port, int queries, size_t readPerSecond = 0) {
    readPerSecond_ = readPerSecond;
    thread_ = std::thread([this, port, queries] { Run(port, queries); });
  }
  void Stop() { io_.stop(); }
  // Waits up to timeout for the flood to end (all written, or the router
  // closed the connection).
  bool WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return done_cv_.wait_for(lock, timeout, [this] { return done_; });
  }
  int Sent() const { return sent_.load(); }
  std::string Error() const {
    std::lock_guard<std::mutex> lock(lock_);
    return error_;
  }

 private:
  static constexpr int kPerWrite = 500;

  void Run(int port, int queries) {
    asio::ip::tcp::socket socket(io_);
    asio::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (!ec) {
      const std::string hello = TavrinBoard::wire::MakeFrame(
          CompactJson(TavrinBoard::wire::MakeRegistration("Business_Flood")));
      asio::write(socket, asio::buffer(hello), ec);
    }
    if (ec) {
      Finish(ec.message());
      return;
    }
    // One batch of frames, written again and again: each a query the
    // platform answers from its statuses.
    std::string batch;
    for (int i = 0; i < kPerWrite; ++i) {
      Json::Value query;
      query["Sender"] = "Business_Flood";
      query["Receiver"] = kPlatform;
      query["MsgType"] = "Request";
      query["ReqType"] = "Query";
      query["NeedResponse"] = true;
      query["Timeout"] = 5;
      query["SessionId"] = "Business_Flood100001";
      query["Sequence"] = "SEQ" + std::to_string(100000 + i);
      query["Parameter"]["CurrentApp"] = "";
      batch += TavrinBoard::wire::MakeFrame(CompactJson(query));
    }
    std::function<void()> next = [&] {
      if (sent_.load() >= queries) {
        io_.stop();
        return;
      }
      asio::async_write(socket, asio::buffer(batch), [&](const asio::error_code& e, size_t) {
        if (e) {
          std::lock_guard<std::mutex> lock(lock_);
          error_ = e.message();
          io_.stop();
          return;
        }
        sent_ += kPerWrite;
        next();
      });
    };
    next();
    // A slow reader takes a tenth of its rate every 100 ms.
    asio::steady_timer pace(io_);
    std::vector<char> taken(readPerSecond_ / 10 + 1);
    std::function<void()> read = [&] {
      pace.expires_after(100ms);
      pace.async_wait([&](const asio::error_code& e) {
        if (e) return;
        socket.async_read_some(asio::buffer(taken), [&](const asio::error_code& re, size_t) {
          if (!re) read();
        });
      });
    };
    if (readPerSecond_ > 0) read();
    io_.run();
    socket.close(ec);
    Finish(std::string());
  }
  void Finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!error.empty()) error_ = error;
    done_ = true;
    done_cv_.notify_all();
  }

  asio::io_context io_;
  std::thread thread_;
  size_t readPerSecond_ = 0;
  std::atomic<int> sent_{0};
  mutable std::mutex lock_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::string error_;
};

// The router holds back the senders feeding a target above its high-water
// mark while that target drains (the platform stops reading while its own
// queues are full), and closes the flooder, which drains nothing of its
// answers.
TEST(Fault, AFloodOfUnreadQueriesNeitherSwellsNorStallsThePlatform) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "warn"}, {"DORRIT_LOG_LEVEL", "warn"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  int pid = 0;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return (pid = fault::FindChild(ExeName("dorrit-host"))) != 0; }));
  BusClient steady;
  ASSERT_TRUE(steady.Connect(router.Port(), "Business_Steady"));
  std::string why;
  ASSERT_TRUE(AnswersQueries(steady, 3, &why)) << why;
  const int64_t idle = fault::CountsOf(pid).memory;
  ASSERT_GT(idle, 0);

  Flooder flood;
  flood.Start(router.Port(), Rounds(kFloodQueries));
  int64_t peak = idle;
  long long slowest = 0;
  int asked = 0;
  // One query a second while the flood lasts (at least five), the memory
  // looked at ten times a second. One of them goes out as soon as the
  // router reports the flooder behind: the platform is then held (its
  // answers to the flooder wait) and every queue in front of it is full,
  // the worst moment to ask.
  const std::string floodBehind = "[Business_Flood] is behind";
  bool askedBehind = false;
  for (bool done = false; !done || asked < 5;) {
    Json::Value answer;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(steady.Query(ParseJson(R"({"CurrentApp":""})"), &answer, kSteadyBound))
        << "query " << asked << " of the steady client not answered within "
        << Ms(kSteadyBound) << " ms; flood sent " << flood.Sent() << "\n"
        << router.Process().Output();
    const long long took = Ms(std::chrono::steady_clock::now() - begun);
    slowest = std::max(slowest, took);
    ++asked;
    for (int i = 0; i < 10; ++i) {
      if (!askedBehind && router.Process().Count(floodBehind) > 0) {
        askedBehind = true;
        break;
      }
      done = flood.WaitDone(100ms) || done;
      peak = std::max(peak, fault::CountsOf(pid).memory);
    }
    ASSERT_LT(asked, 600) << "the flood did not end; sent " << flood.Sent();
  }
  std::printf("flood: %d queries written (%s), steady client asked %d times (%s), slowest answer "
              "%lld ms; memory idle %lld KiB, peak %lld KiB\n",
              flood.Sent(), flood.Error().empty() ? "all" : flood.Error().c_str(), asked,
              askedBehind ? "once just as the flooder fell behind" : "the flooder never fell behind",
              slowest, static_cast<long long>(idle / 1024), static_cast<long long>(peak / 1024));
  EXPECT_EQ(router.Process().Count("[" + std::string(kPlatform) + "] closed"), 0)
      << router.Process().Output();
  EXPECT_EQ(router.Process().Count(Registered(kPlatform)), 1) << router.Process().Output();
  ASSERT_TRUE(AnswersQueries(steady, 3, &why)) << why;
#if !defined(DORRIT_FAULT_SANITIZED_MEMORY)
  EXPECT_LE(peak, idle + kFloodMemory) << "KiB: idle " << idle / 1024 << ", peak " << peak / 1024;
  int64_t after = -1;
  EXPECT_TRUE(dorrit_test::WaitUntil([&] {
    after = fault::CountsOf(pid).memory;
    return after <= idle + kFloodMemory;
  }, kWait)) << "KiB: idle " << idle / 1024 << ", after the flood " << after / 1024;
#endif
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

// A client that floods the platform with queries and reads its answers
// slowly (about 27 KB/s) costs only itself: the router never holds the
// platform for it nor closes the platform, and another application's queries
// are answered meanwhile.
TEST(Fault, ASlowReaderNeitherHoldsNorClosesThePlatform) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "warn"}, {"DORRIT_LOG_LEVEL", "warn"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  BusClient steady;
  ASSERT_TRUE(steady.Connect(router.Port(), "Business_Steady"));
  std::string why;
  ASSERT_TRUE(AnswersQueries(steady, 3, &why)) << why;

  Flooder slow;
  slow.Start(router.Port(), Rounds(kFloodQueries), 27000);
  long long slowest = 0;
  // Ten queries, one a second, while the slow reader floods and reads.
  for (int asked = 0; asked < 10; ++asked) {
    Json::Value answer;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(steady.Query(ParseJson(R"({"CurrentApp":""})"), &answer, kSteadyBound))
        << "query " << asked << " not answered within " << Ms(kSteadyBound) << " ms\n"
        << router.Process().Output();
    slowest = std::max(slowest, Ms(std::chrono::steady_clock::now() - begun));
    if (slow.WaitDone(1000ms) && asked >= 3) break;
  }
  std::printf("slow reader: %d queries written (%s), slowest steady answer %lld ms\n", slow.Sent(),
              slow.Error().empty() ? "no error" : slow.Error().c_str(), slowest);
  slow.Stop();
  EXPECT_EQ(router.Process().Count("[" + std::string(kPlatform) + "] closed"), 0)
      << router.Process().Output();
  // If the slow reader was closed, it was for its own queue, not for time.
  EXPECT_EQ(router.Process().Count("[Business_Flood] closed: drains nothing"), 0)
      << router.Process().Output();
  ASSERT_TRUE(AnswersQueries(steady, 3, &why)) << why;
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

// 5,000 connections opened, registered and closed, 250 at a time: the
// router's memory goes back to within 16 MiB of idle.
TEST(Fault, TheRouterGivesMemoryBackAfterManyConnections) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  int pid = 0;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] {
    return (pid = fault::FindChild(ExeName("dorrit-router"))) != 0;
  }));
  const int64_t idle = fault::CountsOf(pid).memory;
  ASSERT_GT(idle, 0);
  constexpr int kBatch = 250;
  constexpr int kConnections = 5000;
  asio::io_context io;
  int64_t peak = idle;
  for (int done = 0; done < kConnections; done += kBatch) {
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> batch;
    for (int i = 0; i < kBatch; ++i) {
      auto socket = std::make_unique<asio::ip::tcp::socket>(io);
      asio::error_code ec;
      socket->connect({asio::ip::make_address("127.0.0.1"),
                       static_cast<unsigned short>(router.Port())}, ec);
      ASSERT_FALSE(ec) << ec.message() << " at connection " << done + i;
      const std::string hello = TavrinBoard::wire::MakeFrame(CompactJson(
          TavrinBoard::wire::MakeRegistration("Business_Many" + std::to_string(done + i))));
      asio::write(*socket, asio::buffer(hello), ec);
      batch.push_back(std::move(socket));
    }
    ASSERT_TRUE(router.Process().WaitForOutput(
        Registered("Business_Many" + std::to_string(done + kBatch - 1)), kWait));
    peak = std::max(peak, fault::CountsOf(pid).memory);
    batch.clear();
  }
  ASSERT_TRUE(dorrit_test::WaitUntil(
      [&] { return router.Process().Count("closed: peer closed") >= kConnections; }, kWait))
      << router.Process().Count("closed: peer closed");
#if !defined(DORRIT_FAULT_SANITIZED_MEMORY)
  int64_t after = -1;
  EXPECT_TRUE(dorrit_test::WaitUntil([&] {
    after = fault::CountsOf(pid).memory;
    return after <= idle + (int64_t{16} << 20);
  }, kWait)) << "KiB: idle " << idle / 1024 << ", after " << after / 1024;
#endif
  std::printf("router memory: idle %lld KiB, peak %lld KiB, after %lld KiB\n",
              static_cast<long long>(idle / 1024), static_cast<long long>(peak / 1024),
              static_cast<long long>(fault::CountsOf(pid).memory / 1024));
}

// The platform busy in a 5 s script call while a client floods it: the
// router neither closes the platform (it reads again once the call is cut)
// nor holds anyone else, so two other applications go on asking each other.
TEST(Fault, APlatformBusyInAScriptCallUnderAFloodIsNotClosed) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ASSERT_TRUE(stage.WriteConf("Script_Platform.lua",
                              "function OnHostedNetworkSwChanged(param) while true do end end\n"));
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "warn"}, {"DORRIT_LOG_LEVEL", "warn"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  BusClient a;
  BusClient b;
  ASSERT_TRUE(a.Connect(router.Port(), "Business_AskA"));
  ASSERT_TRUE(b.Connect(router.Port(), "Business_AskB"));
  std::string why;
  ASSERT_TRUE(AnswersQueries(a, 1, &why)) << why;

  ASSERT_TRUE(a.Event("HostedNetworkSwChanged", ParseJson(R"({"State":"On"})")));
  Flooder flood;
  flood.Start(router.Port(), Rounds(kFloodQueries));
  // A asks B (and B answers) every 200 ms until the script call is cut.
  long long slowest = 0;
  int asked = 0;
  const auto begun = std::chrono::steady_clock::now();
  while (host.Output().find("Lua function [OnHostedNetworkSwChanged] cut: ") == std::string::npos ||
         asked < 10) {
    ASSERT_LT(std::chrono::steady_clock::now() - begun, 120s) << host.Output();
    const auto sent = std::chrono::steady_clock::now();
    const Json::Value query = a.Request("Business_AskB", "Query", ParseJson(R"({"Language":""})"), true);
    ASSERT_TRUE(a.Send(query));
    Json::Value got;
    ASSERT_TRUE(b.WaitFor([&](const Json::Value& p) { return p["Sequence"] == query["Sequence"]; },
                          &got, kSteadyBound))
        << "A's query " << asked << " did not reach B\n" << router.Process().Output();
    Json::Value answer = got;
    TavrinBoard::wire::MakeResponseOf(answer, "Business_AskA", "Business_AskB");
    answer["Result"] = "Success";
    ASSERT_TRUE(b.Send(answer));
    ASSERT_TRUE(a.WaitFor([&](const Json::Value& p) {
      return p["Sequence"] == query["Sequence"] && p["MsgType"] == "Response";
    }, nullptr, kSteadyBound)) << "B's answer " << asked << " did not reach A";
    slowest = std::max(slowest, Ms(std::chrono::steady_clock::now() - sent));
    ++asked;
    std::this_thread::sleep_for(200ms);  // pacing, not waiting: one round trip each 200 ms
  }
  flood.Stop();
  std::printf("busy platform: %d round trips between two others, slowest %lld ms\n", asked, slowest);
  EXPECT_EQ(router.Process().Count("[" + std::string(kPlatform) + "] closed"), 0)
      << router.Process().Output();
  ASSERT_TRUE(AnswersQueries(a, 1, &why)) << why;  // the platform answers again
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

// 100 peers each begin a 15 MiB frame and send all of it but the end: the
// router keeps what all of them hold under its bound (128 MiB by default),
// closing the peers past it, lives, and the platform is answered meanwhile.
TEST(Fault, AHundredOpenLargeFramesStayUnderTheRoutersBound) {
  RestartingRouter router;
  ASSERT_TRUE(router.Start(0)) << router.Process().Output();
  Stage stage(BinDir(), kWindows);
  ASSERT_TRUE(stage.ok());
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(stage.Bin(), ExeName("dorrit-host")), {"--address", router.Address()},
                         {{"DORRIT_LOG_CONSOLE", "warn"}, {"DORRIT_LOG_LEVEL", "warn"}}));
  ASSERT_TRUE(router.Process().WaitForOutput(Registered(kPlatform), 60s)) << host.Output();
  int pid = 0;
  ASSERT_TRUE(dorrit_test::WaitUntil([&] {
    return (pid = fault::FindChild(ExeName("dorrit-router"))) != 0;
  }));
  BusClient steady;
  ASSERT_TRUE(steady.Connect(router.Port(), "Business_Steady"));
  std::string why;
  ASSERT_TRUE(AnswersQueries(steady, 1, &why)) << why;
  const int64_t idle = fault::CountsOf(pid).memory;

  constexpr int kPeers = 100;
  constexpr size_t kFrame = 15u << 20;
  const std::string body = "\n" + std::to_string(kFrame) + "\n{\"Sender\":\"" +
                           std::string(kFrame - 32, 'x');  // all but the end
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> peers;
  std::atomic<int> ended{0};
  for (int i = 0; i < kPeers; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    asio::error_code ec;
    socket->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(router.Port())},
                    ec);
    ASSERT_FALSE(ec) << ec.message();
    asio::async_write(*socket, asio::buffer(body), [&](const asio::error_code&, size_t) { ++ended; });
    peers.push_back(std::move(socket));
  }
  std::thread writer([&] { io.run(); });
  int64_t peak = idle;
  // Until every peer has written all or been closed, the platform answers.
  const auto begun = std::chrono::steady_clock::now();
  while (ended.load() < kPeers && std::chrono::steady_clock::now() - begun < 120s) {
    ASSERT_TRUE(AnswersQueries(steady, 1, &why)) << why;
    peak = std::max(peak, fault::CountsOf(pid).memory);
    std::this_thread::sleep_for(100ms);  // pacing between samples
  }
  io.stop();
  writer.join();
  peak = std::max(peak, fault::CountsOf(pid).memory);
  std::printf("open frames: %d of %d peers done, router memory idle %lld KiB, peak %lld KiB\n",
              ended.load(), kPeers, static_cast<long long>(idle / 1024),
              static_cast<long long>(peak / 1024));
  EXPECT_EQ(ended.load(), kPeers);
  EXPECT_GT(router.Process().Count("unfinished frames of all peers past the bound"), 0);
#if !defined(DORRIT_FAULT_SANITIZED_MEMORY)
  // The bound, and a little room for what the allocator keeps a moment.
  EXPECT_LT(peak, idle + (int64_t{128} << 20) + (int64_t{16} << 20))
      << "KiB: idle " << idle / 1024 << ", peak " << peak / 1024;
#endif
  ASSERT_TRUE(AnswersQueries(steady, 3, &why)) << why;
  EXPECT_EQ(router.Process().Count("[" + std::string(kPlatform) + "] closed"), 0);
  peers.clear();
  ASSERT_TRUE(host.WriteLine("quit"));
  int code = -1;
  ASSERT_TRUE(host.Wait(kWait, &code)) << host.Output();
  EXPECT_EQ(code, 0) << host.Output();
}

}  // namespace
}  // namespace e2e
