// Costs on the receive path: cutting frames out of the accumulator, parsing
// a package, and writing its compact text and frame.
#include "messages/Package.h"
#include "wire/StringBuf.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using TavrinBoard::Package;

// Shared input of the take, parse and write benchmarks below, so changing a field here shifts all
// three results together. The adjacent raw literals join into one JSON text with no whitespace
// between the pieces.
Package SampleEvent() {
  Package p;
  p.Parse(R"({"SessionId":"Business_HomepageApp123456","Sequence":"SEQ654321",)"
          R"("Sender":"Business_HomepageApp","Receiver":"Business_Platform","NeedResponse":true,)"
          R"("MsgType":"Request","ReqType":"Event","Timeout":5,)"
          R"("Parameter":{"Action":"StateChanged","Parameter":{"State":"Activate",)"
          R"("BusinessStatus":"Start","HomepageStatus":"Show"}}})");
  return p;
}

void BM_TakePacket(benchmark::State& state) {
  const std::string frame = SampleEvent().ToPacket();
  std::string stream;
  for (int i = 0; i < 64; ++i) stream += frame;
  TavrinBoard::StringBuf buf;
  std::string payload, discarded;
  for (auto _ : state) {
    // Appends 64 whole frames in one go, then takes packets until none is left, so no partial
    // frame is carried into the next iteration.
    buf.Append(stream.data(), stream.size());
    while (buf.TakePacket(payload, discarded)) benchmark::DoNotOptimize(payload);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // The 64 must match the number of copies joined into the stream above, or the per-item rate is
  // wrong.
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_TakePacket);

void BM_ParsePackage(benchmark::State& state) {
  const std::string text = SampleEvent().ToString();
  for (auto _ : state) {
    // Built anew inside the timed loop, so each figure includes constructing and destroying the
    // package as well as parsing.
    Package p;
    benchmark::DoNotOptimize(p.Parse(text));
  }
}
BENCHMARK(BM_ParsePackage);

void BM_ToPacket(benchmark::State& state) {
  Package p = SampleEvent();
  for (auto _ : state) benchmark::DoNotOptimize(p.ToPacket());
}
BENCHMARK(BM_ToPacket);

void BM_GenSequence(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Package::GenSequence());
}
BENCHMARK(BM_GenSequence);

}  // namespace
