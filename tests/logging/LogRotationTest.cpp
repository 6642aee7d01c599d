// The rotating log file: rotated by size like spdlog's, except that a run
// never rotates away the file holding its own first line.
#include "loglibrary/RotatingLogFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogRotation : public ::testing::TestWithParam<size_t> {
 protected:
  fs::path Base() const { return fs::u8path(dir_.File("dorrit-host.log")); }
  fs::path Place(size_t index) const {
    return fs::path(dorrit_log::RotatingLogFile::NameOf(Base().native(), index));
  }
  // A run: its first line, then `lines` more of about 100 bytes each.
  void Run(const std::string& first, int lines, size_t maxBytes) {
    auto sink = std::make_shared<dorrit_log::RotatingLogFile>(Base().native(), maxBytes, GetParam());
    spdlog::logger log("rotation", sink);
    log.set_pattern("%v");
    log.info(first);
    for (int i = 1; i <= lines; ++i)
      log.info("line {:05d} of a long run ..........................................................................", i);
    log.flush();
  }
  dorrit_test::TempDir dir_;
};

TEST_P(LogRotation, ALongRunKeepsItsStartAndItsLatestLines) {
  const size_t keep = GetParam();
  // Files of earlier runs in every place.
  for (size_t i = 0; i <= keep; ++i) {
    std::ofstream(Place(i), std::ios::binary) << "earlier run, place " << i << "\n";
  }
  Run("run start: settings, versions", 400, 1000);  // about 40 rotations

  EXPECT_FALSE(fs::exists(Place(keep + 1)));
  for (size_t i = 0; i <= keep; ++i) {
    ASSERT_TRUE(fs::exists(Place(i))) << i;
    EXPECT_LE(fs::file_size(Place(i)), 1000u) << i;
  }
  // The oldest place holds the file the run began in: the earlier run's
  // last lines and this run's first.
  const std::string oldest = ReadAll(Place(keep));
  EXPECT_NE(oldest.find("earlier run, place 0"), std::string::npos) << oldest;
  EXPECT_NE(oldest.find("run start: settings, versions"), std::string::npos) << oldest;
  // The file written ends with the last line, and the places between hold
  // the lines just before it, newest first.
  EXPECT_NE(ReadAll(Place(0)).find("line 00400"), std::string::npos);
  for (size_t i = 1; i < keep; ++i) {
    const std::string text = ReadAll(Place(i));
    const std::string newer = ReadAll(Place(i - 1));
    const int last = std::stoi(text.substr(text.rfind("line ") + 5, 5));
    const int next = std::stoi(newer.substr(newer.find("line ") + 5, 5));
    EXPECT_EQ(last + 1, next) << "place " << i << " ends just before place " << i - 1;
  }
}

TEST_P(LogRotation, AShortRunRotatesTheEarlierFilesAsUsual) {
  const size_t keep = GetParam();
  for (size_t i = 0; i <= keep; ++i) {
    std::ofstream(Place(i), std::ios::binary) << "earlier run, place " << i << "\n";
  }
  Run("run start", 12, 1000);  // one rotation
  EXPECT_NE(ReadAll(Place(1)).find("run start"), std::string::npos);
  for (size_t i = 2; i <= keep; ++i)
    EXPECT_NE(ReadAll(Place(i)).find("earlier run, place " + std::to_string(i - 1)),
              std::string::npos)
        << "place " << i;
  EXPECT_NE(ReadAll(Place(0)).find("line 00012"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Keep, LogRotation, ::testing::Values(size_t{1}, size_t{2}, size_t{3}),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::to_string(info.param) + "OlderFiles";
                         });

}  // namespace
