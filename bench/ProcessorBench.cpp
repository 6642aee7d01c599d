// Request round trip through the processor's two threads: a request handed to
// the transfer thread until its response is sent. Idle waits (500 ms receive,
// 1000 ms queue) must not show here: an arriving request is dispatched at once.
#include "framework/Processor.h"
#include "logging/Log4.h"
#include "support/FakeChannel.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using TavrinBoard::Package;
using TavrinBoard::Parameter;

class EchoProcessor : public TavrinBoard::Processor {
 public:
  ~EchoProcessor() override { StopProcessor(); }
  void OnQuery(const Package&, const Parameter&, Parameter* result) override {
    if (result) result->Set("CurrentApp", "HomepageApp");
  }
};

void BM_QueryRoundTrip(benchmark::State& state) {
  Log4::Instance()->SetLevel(LogLevel::Warn);
  auto channel = std::make_shared<dorrit_test::FakeChannel>();
  EchoProcessor processor;
  processor.SetName("Business_Platform");
  processor.StartProcessor(channel);
  size_t expected = 0;
  for (auto _ : state) {
    Package q;
    q.Set("Sender", std::string("Business_HomepageApp"));
    q.Set("Receiver", std::string("Business_Platform"));
    q.Set("MsgType", std::string("Request"));
    q.Set("ReqType", std::string("Query"));
    q.Set("Sequence", "SEQ" + std::to_string(100000 + expected % 899999));
    q.Set("NeedResponse", true);
    channel->Inject(q);
    ++expected;
    if (!channel->WaitSent(expected)) {
      state.SkipWithError("no response");
      break;
    }
  }
  processor.StopProcessor();
  Log4::Instance()->SetLevel(LogLevel::Info);
}
BENCHMARK(BM_QueryRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
