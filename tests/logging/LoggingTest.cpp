#include "logging/Log.h"

#include "os/Path.h"
#include "support/TestSupport.h"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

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

TEST(Logging, ConcurrentWritersLoseNothing) {
  dorrit_test::LogCapture log(LogLevel::Info);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_INFO("writer %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.Count("writer "), 800);
}

TEST(Logging, FileSinkWritesBesideParentFolder) {
  // The file lives in <exe dir>/../logs/<program>.log unless DORRIT_LOG_DIR moves it.
  LOG_ERROR("file sink probe %d", 42);
  Log4::Instance()->Flush();
  std::filesystem::path dir;
  if (const char* d = std::getenv("DORRIT_LOG_DIR"); d && *d) {
    dir = d;
  } else {
    dir = std::filesystem::path(TavrinBoard::os::ExecutablePath()).parent_path().parent_path() / "logs";
  }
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
