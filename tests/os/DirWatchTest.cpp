// The platform's directory watch.
#include "os/DirWatch.h"

#include "os/Path.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

using TavrinBoard::os::DirWatch;
namespace os = TavrinBoard::os;

namespace {

// Stops the watch if the test has not finished in time, so a missed
// notification fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(DirWatch& watch) : thread_([this, &watch] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
        fired_ = true;
        watch.Stop();
      }
    }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Requests and waits until a change other than kNone arrives.
DirWatch::Change NextChange(DirWatch& watch) {
  for (;;) {
    DirWatch::Change request = watch.Request();
    if (request.kind != DirWatch::kNone) return request;
    DirWatch::Change change = watch.Wait();
    if (change.kind != DirWatch::kNone) return change;
  }
}

TEST(DirWatch, OpenFailsOnAMissingFolder) {
  dorrit_test::TempDir dir;
  DirWatch watch;
  int error = 0;
  EXPECT_FALSE(watch.Open(dir.File("missing"), &error));
  EXPECT_NE(error, 0);
  ASSERT_TRUE(dir.Write("file.txt", "x"));
  // A file is no folder: refused when opened (POSIX) or when asked for
  // changes (Windows opens any file with backup semantics).
  DirWatch onFile;
  error = 0;
  if (onFile.Open(dir.File("file.txt"), &error)) {
    DirWatch::Change request = onFile.Request();
    EXPECT_TRUE(request.kind == DirWatch::kFailed || request.kind == DirWatch::kUnsupported)
        << request.kind;
    EXPECT_NE(request.error, 0);
  } else {
    EXPECT_NE(error, 0);
  }
}

TEST(DirWatch, StopIsStickyInEveryState) {
  dorrit_test::TempDir dir;
  {
    DirWatch watch;
    watch.Stop();  // before Open
    int error = 0;
    ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
    EXPECT_EQ(watch.Request().kind, DirWatch::kNone);
    EXPECT_EQ(watch.Wait().kind, DirWatch::kStopped);
    EXPECT_EQ(watch.Wait().kind, DirWatch::kStopped);  // and again
  }
  {
    DirWatch watch;
    int error = 0;
    ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
    watch.Stop();  // after Open, before the first request
    EXPECT_EQ(watch.Request().kind, DirWatch::kNone);
    EXPECT_EQ(watch.Wait().kind, DirWatch::kStopped);
  }
  {
    // From another thread while waiting; destruction then cancels the
    // outstanding request.
    DirWatch watch;
    int error = 0;
    ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
    EXPECT_EQ(watch.Request().kind, DirWatch::kNone);
    std::atomic<bool> waiting{false};
    std::thread stopper([&] {
      while (!waiting.load()) std::this_thread::yield();
      watch.Stop();
    });
    waiting.store(true);
    EXPECT_EQ(watch.Wait().kind, DirWatch::kStopped);
    stopper.join();
  }
}

TEST(DirWatch, ReportsAWriteByName) {
  dorrit_test::TempDir dir;
  DirWatch watch;
  int error = 0;
  ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
  Watchdog dog(watch);
  ASSERT_EQ(watch.Request().kind, DirWatch::kNone);
  ASSERT_TRUE(dir.Write("Written.txt", "content"));
  DirWatch::Change change = NextChange(watch);
  ASSERT_EQ(change.kind, DirWatch::kModified) << "watchdog: " << dog.Fired();
  EXPECT_EQ(change.name, "Written.txt");
}

TEST(DirWatch, RenameAndDeleteAreNotReported) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("before.txt", "x"));
  ASSERT_TRUE(dir.Write("doomed.txt", "x"));
  DirWatch watch;
  int error = 0;
  ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
  Watchdog dog(watch);
  ASSERT_EQ(watch.Request().kind, DirWatch::kNone);
  ASSERT_EQ(std::rename(dir.File("before.txt").c_str(), dir.File("after.txt").c_str()), 0);
  ASSERT_EQ(std::remove(dir.File("doomed.txt").c_str()), 0);
  std::filesystem::create_directory(std::filesystem::path(dir.Path()) / "subdir");
  ASSERT_TRUE(dir.Write("marker.txt", "m"));
  DirWatch::Change change = NextChange(watch);
  ASSERT_EQ(change.kind, DirWatch::kModified) << "watchdog: " << dog.Fired();
  EXPECT_EQ(change.name, "marker.txt");
}

TEST(DirWatch, SubfoldersAreNotWatched) {
  dorrit_test::TempDir dir;
  std::filesystem::create_directory(std::filesystem::path(dir.Path()) / "inner");
  DirWatch watch;
  int error = 0;
  ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
  Watchdog dog(watch);
  ASSERT_EQ(watch.Request().kind, DirWatch::kNone);
  ASSERT_TRUE(dir.Write((std::filesystem::path("inner") / "deep.txt").string(), "d"));
  ASSERT_TRUE(dir.Write("top.txt", "t"));
  for (;;) {
    DirWatch::Change change = NextChange(watch);
    ASSERT_EQ(change.kind, DirWatch::kModified) << "watchdog: " << dog.Fired();
    EXPECT_EQ(change.name.find("deep"), std::string::npos) << change.name;
    if (change.name == "top.txt") break;
    // Writing into "inner" may be reported as a change of "inner" itself on
    // Windows; nothing inside it is.
    EXPECT_EQ(change.name, "inner");
  }
}

TEST(DirWatch, OverflowDoublesTheBuffer) {
  dorrit_test::TempDir dir;
  DirWatch watch;
  int error = 0;
  ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
  EXPECT_GT(watch.BufferSize(), 0u);
  if (!os::NamesFoldCase()) GTEST_SKIP() << "inotify queues its events; no buffer to overflow";
  EXPECT_EQ(watch.BufferSize(), 1024u);
  Watchdog dog(watch);
  // The first request makes the system collect changes; the records of many
  // long names written before the next request do not fit 1024 bytes.
  ASSERT_EQ(watch.Request().kind, DirWatch::kNone);
  ASSERT_TRUE(dir.Write("first.txt", "1"));
  ASSERT_EQ(NextChange(watch).kind, DirWatch::kModified);
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(dir.Write(std::string(100, 'n') + std::to_string(i) + ".txt", "x"));
  }
  DirWatch::Change change = NextChange(watch);
  // Records of the first write may still be queued ahead of the burst.
  while (change.kind == DirWatch::kModified && change.name == "first.txt") change = NextChange(watch);
  ASSERT_EQ(change.kind, DirWatch::kOverflow) << change.name << " watchdog: " << dog.Fired();
  EXPECT_EQ(watch.BufferSize(), 2048u);
}

}  // namespace

namespace {

// Two files written before the watch looks: both are reported, the second
// not lost behind the first (an edited script behind a settings file).
TEST(DirWatch, EveryFileWrittenBeforeAWaitIsReported) {
  dorrit_test::TempDir dir;
  DirWatch watch;
  int error = 0;
  ASSERT_TRUE(watch.Open(dir.Path(), &error)) << error;
  Watchdog dog(watch);
  ASSERT_EQ(watch.Request().kind, DirWatch::kNone);
  ASSERT_TRUE(dir.Write("BaseConfig.ini", "[SysConfig]\n"));
  ASSERT_TRUE(dir.Write("Script_Platform.lua", "-- edited\n"));
  bool ini = false, script = false;
  while (!(ini && script)) {
    DirWatch::Change change = NextChange(watch);
    ASSERT_EQ(change.kind, DirWatch::kModified)
        << "watchdog: " << dog.Fired() << " ini: " << ini << " script: " << script;
    ini |= change.name == "BaseConfig.ini";
    script |= change.name == "Script_Platform.lua";
  }
}

}  // namespace
