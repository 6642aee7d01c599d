// The state journal's costs. On the request path: handing a changed state to
// the journal (Note), beside its anchor, a plain copy of the same state. Off
// it: the time from a change to the file holding it, beside its anchor, one
// whole-file replacement with its flushes (ReplaceFileContent) of the same
// text; the journal adds its spacing of writes (StateJournal::kMinInterval)
// and stays far below the record's one second.
#include "os/FileReplace.h"
#include "platform/StateJournal.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

PlatformState RoomState() {
  PlatformState state;
  const char* keys[] = {"EBoardStatus",  "ProjectorStatus", "MeetingStatus", "MeetingType",
                        "shareType",     "ChromeAppStatus", "HomepageStatus", "QuentaPassStatus",
                        "DisplayMode"};
  for (const char* key : keys) state.statuses[key] = std::string("value of ") + key;
  state.stack = {"ChromeApp", "ProjectorApp", "MeetingApp", "HomepageApp"};
  ScreenRect primary{};
  primary.rect = {0, 0, 1920, 1080};
  primary.primary = true;
  state.screens[L"\\\\.\\DISPLAY1"] = primary;
  state.versions["SmartVersion"] = "9.9.1";
  return state;
}

void BM_StateCopy(benchmark::State& state) {
  const PlatformState room = RoomState();
  for (auto _ : state) {
    PlatformState copy = room;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_StateCopy)->Unit(benchmark::kMicrosecond);

void BM_JournalNote(benchmark::State& state) {
  dorrit_test::TempDir dir;
  StateJournal journal;
  PlatformState room = RoomState();
  journal.Open(dir.File("bench.journal"), &room);
  room = RoomState();
  int i = 0;
  for (auto _ : state) {
    room.statuses["MeetingStatus"] = (++i & 1) ? "InUse" : "UnUsed";  // a change every time
    journal.Note(room);
  }
  journal.Remove();
}
BENCHMARK(BM_JournalNote)->Unit(benchmark::kMicrosecond);

void BM_ReplaceFileContent(benchmark::State& state) {
  dorrit_test::TempDir dir;
  const std::string path = dir.File("bench.journal");
  const std::string text = JournalText(RoomState());
  int error = 0;
  for (auto _ : state) {
    if (!TavrinBoard::os::ReplaceFileContent(path, text, &error)) state.SkipWithError("not written");
  }
}
BENCHMARK(BM_ReplaceFileContent)->Unit(benchmark::kMillisecond);

// From Note to the write being done (the writer's count of writes), one
// change at a time.
void BM_JournalChangeOnDisk(benchmark::State& state) {
  dorrit_test::TempDir dir;
  StateJournal journal;
  PlatformState room;
  journal.Open(dir.File("bench.journal"), &room);
  room = RoomState();
  int i = 0;
  for (auto _ : state) {
    const int before = journal.Writes();
    room.statuses["MeetingStatus"] = (++i & 1) ? "InUse" : "UnUsed";
    const auto begun = std::chrono::steady_clock::now();
    journal.Note(room);
    while (journal.Writes() == before) std::this_thread::yield();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
  }
  journal.Remove();
}
BENCHMARK(BM_JournalChangeOnDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
