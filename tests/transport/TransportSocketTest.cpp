// Channels over real loopback sockets against a small scripted peer: the
// registration that opens every connection, connecting, refusal, loss and
// reconnection, sock:// resolution, framing on the wire, concurrent sends,
// the flow (a taker that falls behind holds the peer back), and stopping in
// every state.
#include "framework/TransChannelPrivate.h"
#include "framework/TransContext.h"
#include "framework/TransContextPrivate.h"
#include "support/TestSupport.h"
#include "wire/Json.h"
#include "transport/TestPeer.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace TavrinBoard;
using namespace transport_test;
using dorrit_test::LogCapture;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLong = 20000;

long long MillisSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string Reg(int n) { return "{\"Reg\":" + std::to_string(n) + "}"; }

// The taker of a channel's packages, as the processor is: what it keeps it
// counts in the channel's gate when given one, and gives back as the test
// takes it.
class CollectingSink : public PacketSink {
 public:
  explicit CollectingSink(FlowGate* flow = nullptr) : flow_(flow) {}

  void TakePackages(std::vector<ReceivedPackage>* packages) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (ReceivedPackage& received : *packages) {
        if (flow_) flow_->Queued(1, received.bytes);
        items_.push_back(std::move(received));
      }
    }
    packages->clear();
    cv_.notify_all();
  }
  // The next package, or a null one after timeoutMs.
  Package Next(int timeoutMs = kLong) {
    ReceivedPackage received;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !items_.empty(); })) {
        return Package();
      }
      received = std::move(items_.front());
      items_.pop_front();
    }
    if (flow_) flow_->Taken(1, received.bytes);
    return received.package;
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

 private:
  FlowGate* const flow_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ReceivedPackage> items_;
};

std::string Field(const Package& p, const char* key) {
  const Json::Value& v = p.Root();
  return v.isObject() && v.isMember(key) ? v[key].asString() : std::string();
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<TransContext>(&stop_);
    context_->Initialize("Tester", [this](const char* name) {
      if (name) ++namedCalls_;
      return Frame(Reg(++registrations_));
    });
  }
  void TearDown() override { Stop(); }

  // Stops as the plugin does, flag first, then the context; returns the
  // milliseconds the context took to go.
  long long Stop() {
    stop_ = true;
    auto t0 = Clock::now();
    context_.reset();
    return MillisSince(t0);
  }

  // A channel whose packages go to a sink of this test (RecvPackage).
  TransChannelPtr Connect(const std::string& address, const char* name = "Tester_Router") {
    TransChannelPtr channel = context_->ConnectChannel(address, name);
    if (channel) Attach(channel);
    return channel;
  }
  CollectingSink& Attach(const TransChannelPtr& channel, FlowGate* counted = nullptr) {
    auto& sink = sinks_[channel.get()];
    sink = std::make_unique<CollectingSink>(counted);
    channel->Deliver(sink.get());
    return *sink;
  }
  // The next package the channel delivered, or a null one after timeoutMs.
  Package RecvPackage(TransChannel& channel, int timeoutMs = kLong) {
    auto it = sinks_.find(&channel);
    if (it == sinks_.end()) {
      ADD_FAILURE() << "the channel has no sink";
      return Package();
    }
    return it->second->Next(timeoutMs);
  }

  // The next connection of this test's channel, which must open with
  // registration number n. A connection from another process (a plugin of a
  // suite running beside this one, still reconnecting to a port its router
  // gave up, which this listener was then given) opens with a registration
  // of another form: it is closed and the next one awaited.
  std::unique_ptr<PeerConnection> AcceptRegistered(PeerListener& listener, int n) {
    for (;;) {
      auto c = listener.Accept(kLong);
      if (!c) {
        ADD_FAILURE() << "no connection came";
        return nullptr;
      }
      std::string first;
      EXPECT_TRUE(c->ReadFrame(&first));
      if (first.rfind("{\"Reg\":", 0) != 0 && first.find("\"RegTrace\"") != std::string::npos) {
        std::printf("closed a connection from elsewhere: %s\n", first.c_str());
        continue;
      }
      EXPECT_EQ(first, Reg(n));
      return c;
    }
  }

  LogCapture log_;  // declared first: outlives the context
  std::atomic<bool> stop_{false};
  std::atomic<int> registrations_{0};
  std::atomic<int> namedCalls_{0};
  // Outlive every channel: the context goes first (TearDown).
  std::map<TransChannel*, std::unique_ptr<CollectingSink>> sinks_;
  std::unique_ptr<TransContext> context_;
};

TEST_F(TransportTest, RegistrationOpensTheConnectionAboutOneSecondAfterStart) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  auto t0 = Clock::now();
  TransChannelPtr channel = Connect(listener.Address());
  ASSERT_TRUE(channel);
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);
  EXPECT_GE(MillisSince(t0), 900);  // the first attempt waits one second
  EXPECT_TRUE(log_.WaitFor("Channel Tester_Router(" + std::to_string(channel->Private()->Number()) +
                           ")(" + listener.Address() + ") connected."));
  EXPECT_EQ(namedCalls_.load(), 0);  // the maker is asked with null
  EXPECT_TRUE(log_.Has("Create Thread: id="));
  EXPECT_TRUE(log_.Has("Thread: id="));
}

TEST_F(TransportTest, HostZeroConnectsToLoopback) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = Connect("tcp://0.0.0.0:" + std::to_string(listener.Port()));
  ASSERT_TRUE(channel);
  EXPECT_TRUE(AcceptRegistered(listener, 1));
}

// A lost connection: the cut frame is dropped (and reported), one
// disconnect is logged, and the next connection opens with a fresh
// registration and delivers its frames intact.
TEST_F(TransportTest, LossReconnectsWithFreshRegistrationAndDropsTheCutFrame) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = Connect(listener.Address());
  auto c1 = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c1);
  ASSERT_TRUE(log_.WaitFor(") connected."));

  ASSERT_TRUE(c1->Send("\n40\n{\"cut\":"));
  c1->Close();
  EXPECT_TRUE(log_.WaitFor("Discarded packet data: \n40\n{\"cut\":"));

  auto c2 = AcceptRegistered(listener, 2);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(c2->Send(Frame(R"({"MsgType":"Request","Seq":"after"})")));
  Package p = RecvPackage(*channel);
  EXPECT_EQ(Field(p, "Seq"), "after");
  EXPECT_EQ(p.ChannelId(), channel->Private()->Number());
  EXPECT_TRUE(log_.WaitFor(") connected.", 2));
  EXPECT_EQ(log_.Count(") disconnected."), 1);
}

TEST_F(TransportTest, RefusedAttemptsRepeatOnTheSameSocketUntilThePeerListens) {
  PeerListener listener;
  ASSERT_TRUE(listener.Bind());  // held, not listened on: refused
  TransChannelPtr channel = Connect(listener.Address());
  ASSERT_TRUE(channel);
  ASSERT_TRUE(log_.WaitFor("LastErr=1225", 1));
  auto first = Clock::now();
  ASSERT_TRUE(log_.WaitFor("LastErr=1225", 3));
  EXPECT_GE(MillisSince(first), 1500);  // about once a second, never at once
  EXPECT_TRUE(log_.WaitFor("close_socket=0", 3));
  EXPECT_EQ(registrations_.load(), 1);  // one frame, sent with every attempt

  ASSERT_TRUE(listener.Listen());
  EXPECT_TRUE(AcceptRegistered(listener, 1));
}

TEST_F(TransportTest, SockAddressResolvesAndFollowsThePeerToAnotherPort) {
  dorrit_test::TempDir dir;
  TransChannelPtr channel = Connect("sock://" + dir.File("router.addr"));
  ASSERT_TRUE(channel);
  ASSERT_TRUE(log_.WaitFor("Thread: id="));  // resolving a file that is not there yet

  PeerListener first;
  ASSERT_TRUE(first.Listen());
  ASSERT_TRUE(dir.Write("router.addr", first.Address() + "\n"));
  auto c1 = AcceptRegistered(first, 1);
  ASSERT_TRUE(c1);
  ASSERT_TRUE(log_.WaitFor(") connected."));

  // The router comes back elsewhere.
  PeerListener second;
  ASSERT_TRUE(second.Listen());
  ASSERT_TRUE(dir.Write("router.addr", second.Address() + "\n"));
  first.Close();
  c1->Close();
  auto c2 = AcceptRegistered(second, 2);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(c2->Send(Frame(R"({"Seq":"moved"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "moved");
}

TEST_F(TransportTest, FramesOnTheWire) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = Connect(listener.Address());
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);

  // Several frames in one receive, in order.
  ASSERT_TRUE(c->Send(Frame(R"({"Seq":"a"})") + Frame(R"({"Seq":"b"})") + Frame(R"({"Seq":"c"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "a");
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "b");
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "c");

  // Garbage before a frame is reported and the frame still arrives.
  ASSERT_TRUE(c->Send("xyz" + Frame(R"({"Seq":"d"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "d");
  EXPECT_TRUE(log_.WaitFor("Discarded packet data: xyz"));

  // A header longer than any frame may be is dropped; the next frame is cut.
  ASSERT_TRUE(c->Send("\n99999999\n" + Frame(R"({"Seq":"d2"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "d2");
  EXPECT_TRUE(log_.WaitFor("Discarded packet data: \n99999999\n"));

  // A zero-length frame does not hold back the frame after it, even with
  // nothing more to come.
  ASSERT_TRUE(c->Send("\n0\n" + Frame(R"({"Seq":"e"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "e");

  // One frame in three writes (separate segments: the peer sends at once).
  const std::string f = Frame(R"({"Seq":"f"})");
  ASSERT_TRUE(c->Send(f.substr(0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(c->Send(f.substr(2, 6)));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(c->Send(f.substr(8)));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "f");

  // And the channel answers on the same connection.
  Package out;
  out.Set("Seq", std::string("reply"));
  ASSERT_TRUE(channel->Send(out));
  std::string payload;
  ASSERT_TRUE(c->ReadFrame(&payload));
  EXPECT_EQ(payload, out.ToString());
}

// Frames from concurrent senders arrive whole, each sender's in call order.
TEST_F(TransportTest, ConcurrentSendsNeverInterleave) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = Connect(listener.Address());
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);
  ASSERT_TRUE(log_.WaitFor(") connected."));

  constexpr int kSenders = 4;
  constexpr int kEach = 60;
  std::atomic<int> failed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        Package p;
        p.Root()["T"] = t;
        p.Root()["N"] = n;
        p.Root()["Pad"] = std::string(static_cast<size_t>((n * 7919 + t * 104729) % 40000), 'p');
        if (!channel->Send(p)) ++failed;
      }
    });
  }
  std::map<int, int> next;
  int frames = 0;
  for (; frames < kSenders * kEach; ++frames) {
    std::string payload;
    if (!c->ReadFrame(&payload)) break;
    Json::Value v;
    std::string error;
    ASSERT_TRUE(TavrinBoard::wire::ParseJson(payload, &v, &error)) << error;
    int t = v["T"].asInt();
    EXPECT_EQ(v["N"].asInt(), next[t]) << "sender " << t;
    next[t] = v["N"].asInt() + 1;
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(frames, kSenders * kEach);
  EXPECT_EQ(failed.load(), 0);
}

TEST_F(TransportTest, SendOnAChannelThatIsNotConnectedFails) {
  PeerListener absent;
  ASSERT_TRUE(absent.Bind());
  TransChannelPtr channel = Connect(absent.Address());
  ASSERT_TRUE(channel);
  Package p;
  p.Set("MsgType", std::string("Request"));
  EXPECT_FALSE(channel->Send(p));
  EXPECT_TRUE(log_.Has("WSASend() failed: "));
}

// The connection's state through its life, exactly: created, connecting
// (the thread waits its second), connect pending, connected; after a loss
// the same way again; closed for good. An address without a valid form
// strands the channel.
TEST_F(TransportTest, TheConnectionStatesFollowItsLife) {
  TransChannelPtr stranded = Connect("tcp://127.0.0.1:0");
  ASSERT_TRUE(stranded);
  EXPECT_EQ(stranded->Private()->State(), ChannelState::Stranded);
  EXPECT_EQ(stranded->Private()->StatesSeen(),
            (std::vector<ChannelState>{ChannelState::Created, ChannelState::Stranded}));

  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = Connect(listener.Address());
  ASSERT_TRUE(channel);
  TransChannelPrivate* d = channel->Private();
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return d->State() == ChannelState::Connected; }))
      << ChannelStateName(d->State());
  c->Close();
  EXPECT_TRUE(log_.WaitFor("disconnected."));
  auto again = AcceptRegistered(listener, 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return d->StatesSeen().size() >= 7; }));
  d->Close();
  EXPECT_EQ(d->State(), ChannelState::Closed);
  const std::vector<ChannelState> path{
      ChannelState::Created,        ChannelState::Connecting, ChannelState::ConnectPending,
      ChannelState::Connected,      ChannelState::Connecting, ChannelState::ConnectPending,
      ChannelState::Connected,      ChannelState::Closed};
  std::string seen;
  for (ChannelState state : d->StatesSeen()) seen += std::string(ChannelStateName(state)) + "; ";
  EXPECT_EQ(d->StatesSeen(), path) << seen;
}

// Closes the channel's socket from under it the moment the connect
// completion reports the connection, so that the receive cannot start.
struct SocketThief {
  static void Observe(void* self, int, const char*, const char*, int, const char* message) {
    auto* me = static_cast<SocketThief*>(self);
    TransChannelPrivate* channel = me->channel.load();
    if (channel && std::strstr(message, ") connected.") && !me->fired.exchange(true)) {
      me->engine->Close(channel->SocketHandle());
    }
  }
  os::CompletionEngine* engine = nullptr;
  std::atomic<TransChannelPrivate*> channel{nullptr};
  std::atomic<bool> fired{false};
};

TEST_F(TransportTest, AReceiveThatCannotStartReconnects) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  SocketThief thief;
  ASSERT_TRUE(Log4::Instance()->AddObserver(&SocketThief::Observe, &thief));
  TransChannelPtr channel = Connect(listener.Address());
  ASSERT_TRUE(channel);
  thief.engine = context_->Private()->Engine();
  thief.channel = channel->Private();

  // No socket is made here until the channel has replaced its own.
  EXPECT_TRUE(log_.WaitFor("WSARecv() failed: "));
  EXPECT_TRUE(log_.WaitFor(") disconnected."));
  auto c1 = AcceptRegistered(listener, 1);
  auto c2 = AcceptRegistered(listener, 2);
  ASSERT_TRUE(c2);
  ASSERT_TRUE(c2->Send(Frame(R"({"Seq":"heard"})")));
  EXPECT_EQ(Field(RecvPackage(*channel), "Seq"), "heard");
  Log4::Instance()->RemoveObserver(&SocketThief::Observe, &thief);
}

TEST_F(TransportTest, ChannelsShareOnePortAndItsWorkers) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr one = Connect(listener.Address());
  TransChannelPtr two = Connect(listener.Address(), "Other_Router");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(two->Private()->Number(), one->Private()->Number() + 1);
  auto a = listener.Accept(kLong);
  auto b = listener.Accept(kLong);
  ASSERT_TRUE(a && b);
  std::string ra, rb;
  ASSERT_TRUE(a->ReadFrame(&ra));
  ASSERT_TRUE(b->ReadFrame(&rb));
  EXPECT_NE(ra, rb);

  const int workers = context_->Private()->WorkerCount();
  EXPECT_EQ(workers, WorkerCountFor(os::ProcessorCount()));
  EXPECT_EQ(log_.Count("Work Thread ", LogLevel::Info), workers);  // "... start." lines, info level
  Stop();
  EXPECT_EQ(log_.Count("EXIT_SIGN == pCustomKey"), workers);
  // A channel that outlives its context only fails.
  Package p;
  EXPECT_FALSE(one->Send(p));
}

// A channel released by its last holder while the context runs ends its
// connection thread, even one waiting for an address file.
TEST_F(TransportTest, AChannelReleasedWhileTheContextRunsEndsItsThread) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(context_->Private()->DoCreateIoCompletionPort());
  auto channel = std::make_shared<TransChannel>(context_->Private(), &stop_);
  ASSERT_TRUE(channel->Private()->Connect(("sock://" + dir.File("absent.addr")).c_str()));
  ASSERT_TRUE(log_.WaitFor("Thread: id="));
  auto t0 = Clock::now();
  channel.reset();
  EXPECT_LT(MillisSince(t0), 5000);

  // Connected, with a receive pending: closing aborts it, and its completion
  // is handled before the channel goes, without a reconnection.
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  channel = std::make_shared<TransChannel>(context_->Private(), &stop_);
  ASSERT_TRUE(context_->Private()->LoadSockFuncAddrs(channel->Private()->SocketHandle()));
  ASSERT_TRUE(channel->Private()->Connect(listener.Address().c_str()));
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(log_.WaitFor(") connected."));
  t0 = Clock::now();
  channel.reset();
  EXPECT_LT(MillisSince(t0), 5000);
  EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(log_.Count("Create Thread: id="), 2);
  EXPECT_FALSE(stop_.load());
}

// Stopping the plugin returns promptly whatever the channel is doing: the
// connection threads' sleeps and the address file's re-reads end at once.
enum class StopState { Connected, PeerAbsent, AddressFileMissing, NoChannel };

class StopTest : public TransportTest, public ::testing::WithParamInterface<StopState> {};

TEST_P(StopTest, StopsPromptly) {
  PeerListener listener;
  dorrit_test::TempDir dir;
  TransChannelPtr channel;
  std::unique_ptr<PeerConnection> c;
  switch (GetParam()) {
    case StopState::Connected:
      ASSERT_TRUE(listener.Listen());
      channel = Connect(listener.Address());
      c = AcceptRegistered(listener, 1);
      ASSERT_TRUE(log_.WaitFor(") connected."));
      break;
    case StopState::PeerAbsent:
      // A port held but not listened on: refused, and no other suite can
      // take it meanwhile.
      ASSERT_TRUE(listener.Bind());
      channel = Connect(listener.Address());
      ASSERT_TRUE(log_.WaitFor("LastErr=1225"));
      break;
    case StopState::AddressFileMissing:
      channel = Connect("sock://" + dir.File("absent.addr"));
      ASSERT_TRUE(log_.WaitFor("Thread: id="));
      break;
    case StopState::NoChannel:
      break;
  }
  channel.reset();
  EXPECT_LT(Stop(), 5000);
  if (GetParam() != StopState::NoChannel) {
    EXPECT_TRUE(log_.Has("Work Thread 0 end."));
    EXPECT_FALSE(log_.Has("still outstanding"));
  }
}

INSTANTIATE_TEST_SUITE_P(States, StopTest,
                         ::testing::Values(StopState::Connected, StopState::PeerAbsent,
                                           StopState::AddressFileMissing, StopState::NoChannel));

// ------------------------------------------------------------ deliveries

// What a channel cuts before it has a sink is held, and handed to the sink
// first, in order, when one comes; then each package goes straight to it.
TEST(DeliveryTest, PackagesWaitForTheSinkAndArriveInOrder) {
  std::atomic<bool> stop{false};
  TransChannel channel(nullptr, &stop);  // no context: no socket
  TransChannelPrivate* d = channel.Private();
  d->PushPacket("{\"A\":1}", 7);
  d->PushPacket("[2]", 3);
  EXPECT_EQ(d->Held(), 2u);
  CollectingSink sink;
  ASSERT_TRUE(channel.Deliver(&sink));
  EXPECT_EQ(d->Held(), 0u);
  Package first = sink.Next(0);
  EXPECT_EQ(first.Root()["A"].asInt(), 1);
  EXPECT_EQ(first.ChannelId(), d->Number());
  EXPECT_EQ(sink.Next(0).Root()[0].asInt(), 2);
  d->PushPacket("{\"B\":2}", 7);
  EXPECT_EQ(sink.Next(0).Root()["B"].asInt(), 2);
  channel.Deliver(nullptr);
  d->PushPacket("{\"C\":3}", 7);
  EXPECT_EQ(sink.Size(), 0u);
  EXPECT_EQ(d->Held(), 1u);
}

// A text that does not read whole is dropped with a log line: a cut object,
// or one nested beyond the reader's depth limit, never reaches the processor
// half-read. The next text is read as usual.
TEST(DeliveryTest, ATextThatDoesNotReadWholeIsDropped) {
  dorrit_test::LogCapture log;
  std::atomic<bool> stop{false};
  TransChannel channel(nullptr, &stop);
  TransChannelPrivate* d = channel.Private();
  CollectingSink sink;
  ASSERT_TRUE(channel.Deliver(&sink));
  const std::string texts[] = {
      "not json",
      R"({"Receiver":"Business_Platform","MsgType":"Request","Parameter":{"a":1},)",
      R"({"Receiver":"Business_Platform","MsgType":"Request","Parameter":)" +
          std::string(1100, '[') + std::string(1100, ']') + "}",
  };
  for (const auto& text : texts) {
    log.Clear();
    d->PushPacket(text.data(), text.size());
    EXPECT_EQ(sink.Size(), 0u) << text.substr(0, 60);
    EXPECT_TRUE(log.Has("Received packet could not be read: ")) << text.substr(0, 60);
  }
  d->PushPacket("{\"B\":2}", 7);
  EXPECT_EQ(sink.Next(0).Root()["B"].asInt(), 2);
}

// Frames that arrived just before the peer reset the connection are whole:
// they are handed on, and only then is the connection counted lost. The
// channel has no sink while the frames and the reset arrive, so its receive
// is parked and finds both waiting when the sink comes.
TEST_F(TransportTest, FramesReceivedBeforeAResetAreHandled) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = context_->ConnectChannel(listener.Address(), "Tester_Router");
  ASSERT_TRUE(channel);
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);
  ASSERT_TRUE(log_.WaitFor(") connected."));
  ASSERT_TRUE(dorrit_test::WaitUntil(
      [&] { return channel->Private()->State() == ChannelState::ReceivePaused; }));
  ASSERT_TRUE(c->Send(Frame(R"({"Seq":"one"})") + Frame(R"({"Seq":"two"})")));
  c->Reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reset lands first
  CollectingSink& sink = Attach(channel);
  EXPECT_EQ(Field(sink.Next(), "Seq"), "one");
  EXPECT_EQ(Field(sink.Next(), "Seq"), "two");
  EXPECT_TRUE(log_.WaitFor(") disconnected."));
}

// A channel whose taker falls behind stops receiving at the gate's
// high-water mark, so TCP holds the peer back; taking the packages resumes
// the receiving, and every frame arrives once, in order.
TEST_F(TransportTest, ATakerThatFallsBehindHoldsThePeerBack) {
  PeerListener listener;
  ASSERT_TRUE(listener.Listen());
  TransChannelPtr channel = context_->ConnectChannel(listener.Address(), "Tester_Router");
  ASSERT_TRUE(channel);
  CollectingSink& sink = Attach(channel, &channel->Flow());
  auto c = AcceptRegistered(listener, 1);
  ASSERT_TRUE(c);
  TransChannelPrivate* d = channel->Private();

  // More than the queue and the sockets' buffers hold together.
  constexpr int kFrames = 80000;
  const std::string pad(180, 'p');
  std::atomic<bool> sent{false};
  std::thread peer([&] {
    std::string batch;
    for (int i = 0; i < kFrames; ++i) {
      batch += Frame("{\"N\":" + std::to_string(i) + ",\"Pad\":\"" + pad + "\"}");
      if (batch.size() > 64 * 1024 || i + 1 == kFrames) {
        if (!c->Send(batch)) return;
        batch.clear();
      }
    }
    sent = true;
  });
  ASSERT_TRUE(dorrit_test::WaitUntil([&] { return sink.Size() >= ChannelBounds::kQueueHighItems; }));
  EXPECT_TRUE(dorrit_test::WaitUntil([&] { return d->State() == ChannelState::ReceivePaused; }))
      << ChannelStateName(d->State());
  // At most one receive's frames beyond the mark, however long it is left.
  const size_t bound = ChannelBounds::kQueueHighItems + TransChannelPrivate::kRecvBufferSize / 16;
  size_t most = 0;
  int next = 0;
  for (; next < kFrames; ++next) {
    most = std::max(most, sink.Size());
    Package p = sink.Next();
    if (p.Root().isNull()) break;
    if (p.Root()["N"].asInt() != next) break;
  }
  EXPECT_EQ(next, kFrames) << "frames missing or out of order";
  EXPECT_LE(most, bound);
  EXPECT_EQ(d->State(), ChannelState::Connected);
  peer.join();
  EXPECT_TRUE(sent.load());
}

}  // namespace
