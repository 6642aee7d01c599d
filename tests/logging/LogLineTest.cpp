// The log line written without spdlog's formatter, and the log file written a
// batch at a time: the same bytes, the same rotation, as spdlog's formatter
// and a write per line.
#include "loglibrary/LogLine.h"
#include "loglibrary/RotatingLogFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dorrit_log::LineLayout;
using dorrit_log::RotatingLogFile;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BySpdlog(spdlog::log_clock::time_point time, size_t thread,
                     spdlog::level::level_enum level, const std::string& text) {
  spdlog::pattern_formatter formatter(LineLayout::kPattern);
  spdlog::details::log_msg msg;
  msg.level = level;
  msg.time = time;
  msg.thread_id = thread;
  msg.payload = spdlog::string_view_t(text.data(), text.size());
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  return std::string(out.data(), out.size());
}

TEST(LogLine, TheLayoutIsSpdlogsByteForByte) {
  using namespace std::chrono;
  const auto now = spdlog::log_clock::now();
  const auto second = time_point_cast<seconds>(now);
  // Times across seconds, minutes, a day and a year, with every kind of
  // millisecond; every level; thread ids small and large; texts empty, short
  // and past any small buffer.
  const std::vector<spdlog::log_clock::time_point> times = {
      now, second, second + milliseconds(7), second + milliseconds(70), second + milliseconds(999),
      second + seconds(1), second + minutes(61) + milliseconds(5), second + hours(24 * 200)};
  const std::vector<spdlog::level::level_enum> levels = {
      spdlog::level::trace, spdlog::level::debug, spdlog::level::info, spdlog::level::warn,
      spdlog::level::err,   spdlog::level::critical, spdlog::level::off};
  const std::vector<size_t> threads = {0, 7, 4711, std::numeric_limits<size_t>::max()};
  const std::vector<std::string> texts = {"", "Processor ProcessingThread:284 | Request: {}",
                                          std::string(5000, 'x') + " | \xe4\xbc\x9a"};
  LineLayout layout;  // one object for all lines, as the writer keeps it
  std::string line;
  for (auto time : times)
    for (auto level : levels)
      for (size_t thread : threads)
        for (const std::string& text : texts) {
          line.clear();
          layout.Append(time, thread, level, text, &line);
          ASSERT_EQ(BySpdlog(time, thread, level, text), line)
              << "level " << level << " thread " << thread;
        }
}

class LogBatches : public ::testing::Test {
 protected:
  fs::path Base(const std::string& name) const { return fs::u8path(dir_.File(name)); }
  fs::path Place(const fs::path& base, size_t index) const {
    return fs::path(RotatingLogFile::NameOf(base.native(), index));
  }
  // A line of the log file: its text and the platform's line end.
  static std::string Text(int i) {
    return "line " + std::to_string(i) + std::string(static_cast<size_t>(20 + i % 37), '.');
  }
  static std::string Line(int i) { return Text(i) + spdlog::details::os::default_eol; }
  dorrit_test::TempDir dir_;
};

// Lines appended in batches of different sizes land in the same files, cut
// at the same lines, as the same lines logged one by one.
TEST_F(LogBatches, BatchesRotateAtTheSameLinesAsSingleWrites) {
  const fs::path single = Base("single.log");
  const fs::path batched = Base("batched.log");
  constexpr int kLines = 300;
  {
    auto sink = std::make_shared<RotatingLogFile>(single.native(), 2000, 3);
    spdlog::logger log("single", sink);
    log.set_pattern("%v");
    for (int i = 0; i < kLines; ++i) log.info(Text(i));
    log.flush();
  }
  {
    RotatingLogFile file(batched.native(), 2000, 3);
    int i = 0;
    for (int batch = 1; i < kLines; ++batch) {
      for (int n = 0; n < batch % 23 && i < kLines; ++n, ++i) {
        const std::string text = Line(i);
        file.Append(text.data(), text.size());
      }
      file.WritePending();
    }
  }
  for (size_t place = 0; place <= 3; ++place) {
    ASSERT_TRUE(fs::exists(Place(single, place))) << place;
    const std::string one = ReadAll(Place(single, place));
    EXPECT_LE(one.size(), 2000u);
    EXPECT_EQ(one, ReadAll(Place(batched, place))) << "place " << place;
  }
  EXPECT_NE(ReadAll(Place(batched, 0)).find(Line(kLines - 1)), std::string::npos);
}

// What is appended reaches the file with the batch's write, not later: a
// reader sees the whole batch once WritePending returns.
TEST_F(LogBatches, ABatchIsInTheFileWhenItsWriteReturns) {
  const fs::path base = Base("now.log");
  RotatingLogFile file(base.native(), 1u << 20, 3);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const std::string text = Line(i);
    file.Append(text.data(), text.size());
    expected += text;
  }
  file.WritePending();
  EXPECT_EQ(expected, ReadAll(Place(base, 0)));
}

}  // namespace
