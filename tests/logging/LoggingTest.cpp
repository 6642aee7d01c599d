#include "logging/Log.h"

#include "os/Path.h"
#include "support/StderrPipe.h"
#include "support/TestSupport.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The folder of this program's log file: <exe dir>/../logs unless
// DORRIT_LOG_DIR moves it.
std::filesystem::path LogDir() {
  if (const char* d = std::getenv("DORRIT_LOG_DIR"); d && *d) return std::filesystem::u8path(d);
  return std::filesystem::u8path(TavrinBoard::os::ExecutablePath()).parent_path().parent_path() /
         "logs";
}

// The text of the log file and of its rotated copies, oldest first, as it is
// on disk now.
std::string LogFileText() {
  std::string all;
  for (const char* suffix : {".3.log", ".2.log", ".1.log", ".log"}) {
    std::ifstream in(LogDir() / ("logging_tests" + std::string(suffix)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

bool FileHas(const std::string& text) { return LogFileText().find(text) != std::string::npos; }

int CountIn(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A text no earlier run has written.
std::string Fresh(const char* what) {
  static int n = 0;
  return std::string(what) + "-" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
         std::to_string(++n);
}

// Puts the logger in one writing mode for a test and back to asynchronous
// (the library's default) after it.
class WritingMode {
 public:
  explicit WritingMode(bool async) {
    Log4::Instance()->SetAsync(async);
    level_ = Log4::Instance()->Level();
    Log4::Instance()->SetLevel(LogLevel::Info);
  }
  ~WritingMode() {
    Log4::Instance()->SetAsync(true);
    Log4::Instance()->SetLevel(level_);
  }

 private:
  LogLevel level_;
};

bool TracedOperation(bool value) {
  LOG_TRACE_SCOPE();
  if (value) return TRACE_BOOL(true);
  TRACE_END("Return: %s", "custom");
  return false;
}

struct Widget {
  int Method(int x) {
    LOG_INFO("inside %d", x);
    return x;
  }
};

}  // namespace

TEST(Logging, LinesCarryUnitFunctionAndLine) {
  dorrit_test::LogCapture log;
  Widget().Method(7);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "inside 7");
  EXPECT_EQ(lines[0].unit, "LoggingTest");
  EXPECT_EQ(lines[0].function, "{anonymous}::Widget::Method");
  EXPECT_GT(lines[0].line, 0);
  EXPECT_EQ(lines[0].level, LogLevel::Info);
}

TEST(Logging, TraceScopeWritesBeginAndEndWithResult) {
  dorrit_test::LogCapture log;
  TracedOperation(true);
  TracedOperation(false);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, "Begin");
  EXPECT_EQ(lines[1].message, "End: True");
  EXPECT_EQ(lines[1].function, "{anonymous}::TracedOperation");
  EXPECT_GT(lines[1].line, lines[0].line);  // position of the exit, not of the entry
  EXPECT_EQ(lines[3].message, "End: Return: custom");
}

TEST(Logging, DisabledLevelsWriteNothing) {
  dorrit_test::LogCapture log(LogLevel::Warn);
  LOG_INFO("hidden");
  LOG_DEBUG("hidden");
  TracedOperation(true);
  LOG_WARN("shown %s", "w");
  LOG_ERROR("shown %s", "e");
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "shown w");
  EXPECT_EQ(lines[1].message, "shown e");
}

// Counted in the file, where the writer's thread puts them: every line of
// every writer, each once.
TEST(Logging, ConcurrentWritersLoseNothing) {
  WritingMode mode(true);
  const std::string tag = Fresh("concurrent");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &tag] {
      for (int i = 0; i < 200; ++i) LOG_INFO("%s writer %d line %d.", tag.c_str(), t, i);
    });
  }
  for (auto& th : threads) th.join();
  Log4::Instance()->Flush();
  const std::string text = LogFileText();
  EXPECT_EQ(CountIn(text, tag + " writer "), 800);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 200; ++i) {
      const std::string line = tag + " writer " + std::to_string(t) + " line " + std::to_string(i) + ".";
      ASSERT_EQ(CountIn(text, line), 1) << line;
    }
  }
}

TEST(Logging, FileSinkWritesBesideParentFolder) {
  // The file lives in <exe dir>/../logs/<program>.log unless DORRIT_LOG_DIR moves it.
  LOG_ERROR("file sink probe %d", 42);
  Log4::Instance()->Flush();
  const std::filesystem::path dir = LogDir();
  std::ifstream in(dir / "logging_tests.log");
  ASSERT_TRUE(in.good()) << (dir / "logging_tests.log").string();
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("file sink probe 42"), std::string::npos);
  EXPECT_NE(all.str().find("[error]"), std::string::npos);
}

TEST(Logging, AssignPortGivesBindableDistinctPorts) {
  int first = AssignPort();
  ASSERT_GT(first, 0);
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io);
  asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), static_cast<unsigned short>(first));
  holder.open(ep.protocol());
  holder.bind(ep);  // free when asked
  int second = AssignPort();  // after the first is taken: another one
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}

// A text longer than the limit is cut there and followed by its whole size;
// the cut never splits a UTF-8 sequence; shorter texts pass unchanged.
TEST(Logging, LongTextsAreCutAndShowTheirSize) {
  struct Case {
    std::string text;
    size_t limit;
    std::string shown;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd... (5 bytes)"},
      {"ab" + euro, 4, "ab... (5 bytes)"},  // the limit falls inside the euro sign
      {"a" + euro + "b", 4, "a" + euro + "... (5 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(TavrinBoard::LogText(c.text, c.limit).c_str()), c.shown) << c.text;
  }
  static_assert(TavrinBoard::kLogTextLimit >= 1024, "a useful part of a package stays visible");
}

// A message reads in the file as printf writes it, whether the library takes
// it as its pieces (a format whose one conversion is "%s") or formats it: a
// plain "%s" at the start, the middle or the end, texts longer than any stack
// buffer, and the formats that only look like one "%s" ("%%s", two of them,
// a width, another conversion before it, a null argument).
TEST(Logging, MessagesReadAsPrintfWritesThem) {
  WritingMode mode(true);
  const char* volatile none = nullptr;  // not a constant: no warning for the null "%s"
  const std::string longText = Fresh("long") + std::string(6000, 'x') + "end";
  std::vector<std::string> expected;
  auto expect = [&](const char* format, auto... args) {
    char text[8192];
    std::snprintf(text, sizeof text, format, args...);
    expected.push_back(std::string("| ") + text);
  };
  const std::string a = Fresh("a");
  const std::string b = Fresh("b");
  LOG_INFO("Request: %s", a.c_str());
  expect("Request: %s", a.c_str());
  LOG_INFO("%s", b.c_str());
  expect("%s", b.c_str());
  LOG_INFO("%s is first", a.c_str());
  expect("%s is first", a.c_str());
  LOG_INFO("Response: %s", longText.c_str());
  expect("Response: %s", longText.c_str());
  LOG_INFO("100%% of %s", b.c_str());
  expect("100%% of %s", b.c_str());
  LOG_INFO("%%s then %s", a.c_str());
  expect("%%s then %s", a.c_str());
  LOG_INFO("%s and %s", a.c_str(), b.c_str());
  expect("%s and %s", a.c_str(), b.c_str());
  LOG_INFO("[%40s]", b.c_str());
  expect("[%40s]", b.c_str());
  LOG_INFO("%d: %s", 7, a.c_str());
  expect("%d: %s", 7, a.c_str());
  const std::string marker = Fresh("null");
  LOG_INFO("%s <- %s", marker.c_str(), static_cast<const char*>(none));
  expect("%s <- %s", marker.c_str(), static_cast<const char*>(none));
  Log4::Instance()->Flush();
  const std::string file = LogFileText();
  for (const std::string& line : expected) {
    const bool found = file.find(line + "\n") != std::string::npos ||
                       file.find(line + "\r\n") != std::string::npos;  // Windows' line end
    EXPECT_TRUE(found) << line.substr(0, 200);
  }
}

// Asynchronous writing keeps each writer's lines in their order and, with the
// queue overfull (more lines than it holds, from four threads at once), drops
// none: the writers wait. A line written directly after the mode is turned off
// comes after all of them.
TEST(LogFile, QueuedLinesKeepTheirOrderAndNoneIsDropped) {
  WritingMode mode(true);
  ASSERT_TRUE(Log4::Instance()->Async());
  const std::string tag = Fresh("ordered");
  constexpr int kThreads = 4;
  constexpr int kLines = 6000;  // 24000 in all, the queue holds 8192
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&tag, t] {
      for (int i = 0; i < kLines; ++i) LOG_INFO("%s writer=%d line=%d", tag.c_str(), t, i);
    });
  }
  for (auto& w : writers) w.join();
  Log4::Instance()->SetAsync(false);
  LOG_INFO("%s direct", tag.c_str());
  Log4::Instance()->Flush();

  const std::string text = LogFileText();
  std::map<int, int> next;
  size_t lastQueued = 0;
  size_t at = 0;
  int seen = 0;
  while ((at = text.find(tag + " writer=", at)) != std::string::npos) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + at + tag.size(), " writer=%d line=%d", &t, &i), 2);
    ASSERT_EQ(i, next[t]) << "writer " << t << " out of order";
    ++next[t];
    ++seen;
    lastQueued = at;
    at += tag.size();
  }
  EXPECT_EQ(seen, kThreads * kLines);
  const size_t direct = text.find(tag + " direct");
  ASSERT_NE(direct, std::string::npos);
  EXPECT_GT(direct, lastQueued);
}

// A warning or an error reaches the file without a flush: written on the
// caller when writing directly, by the writer woken for it otherwise (the
// caller does not wait for it).
TEST(LogFile, WarningsAndErrorsReachTheFileWithoutAFlush) {
  for (bool async : {true, false}) {
    WritingMode mode(async);
    const std::string warn = Fresh("urgent-warn");
    const std::string error = Fresh("urgent-error");
    LOG_WARN("%s", warn.c_str());
    LOG_ERROR("%s", error.c_str());
    if (!async) {
      EXPECT_TRUE(FileHas(warn));
      EXPECT_TRUE(FileHas(error));
    }
    EXPECT_TRUE(dorrit_test::WaitUntil([&] { return FileHas(warn) && FileHas(error); }))
        << "async " << async;
  }
}

// A quiet line (below warning) reaches the file on its own, with nothing
// after it and no flush asked for: the periodic flush, a second after the
// line was written. Once more for a later line, so the flush keeps going.
// The 3 s bound leaves a loaded machine room and still fails a flush that
// comes only every 5 s.
TEST(LogFile, QuietLinesReachTheFileWithinTheFlushSecond) {
  for (bool async : {true, false}) {
    WritingMode mode(async);
    for (int round = 0; round < 2; ++round) {
      const std::string quiet = Fresh("quiet");
      LOG_INFO("%s", quiet.c_str());
      EXPECT_TRUE(dorrit_test::WaitUntil([&] { return FileHas(quiet); }, std::chrono::seconds(3)))
          << "async " << async << ", round " << round;
    }
  }
}

// A console nobody reads (standard error on a full pipe) holds up no caller
// and no flush: 3000 lines to it, each wanted on the console, and a flush
// all return; the file has every line; the lines the console could not take
// are dropped and their count is in the file once the console takes lines
// again.
TEST(LogConsole, AConsoleNobodyReadsHoldsUpNoCaller) {
  WritingMode mode(true);
  const std::string tag = Fresh("unread");
  const std::string report = "lines dropped while the console took no more";
  auto pipe = std::make_unique<dorrit_test::StderrPipe>();
  ASSERT_TRUE(pipe->Ok());
  const std::string padding(150, 'x');
  auto logging = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3000; ++i) LOG_ERROR("%s line=%d %s", tag.c_str(), i, padding.c_str());
    Log4::Instance()->Flush();
  });
  const bool returned = logging.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The console's thread is let go: what it holds goes into the pipe, is read
  // here, and its later lines go to the real standard error again.
  pipe->Restore();
  pipe->DrainUntilQuiet();
  ASSERT_TRUE(returned) << "the callers waited for a console nobody reads";
  logging.get();

  const std::string text = LogFileText();
  EXPECT_EQ(CountIn(text, tag + " line="), 3000);
  EXPECT_EQ(CountIn(text, tag + " line=2999 "), 1);
  // The count comes after the last of those lines (the console wrote again
  // only once the pipe was read).
  EXPECT_TRUE(dorrit_test::WaitUntil([&] {
    Log4::Instance()->Flush();
    const std::string now = LogFileText();
    const size_t last = now.find(tag + " line=2999 ");
    return last != std::string::npos && now.find(report, last) != std::string::npos;
  }));
}
