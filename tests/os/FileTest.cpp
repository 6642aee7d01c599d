// Whole-file reads: only a regular file is read; a FIFO, a device or a
// directory reads as missing at once (a FIFO without a writer would block an
// ordinary open).
#include "os/File.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os = TavrinBoard::os;

namespace {

TEST(File, RegularFileIsReadWhole) {
  dorrit_test::TempDir dir;
  const std::string text = std::string("line one\r\nline two\n") + std::string(20000, 'x') + '\0' + "end";
  ASSERT_TRUE(dir.Write("a.lua", text));
  std::string content = "unchanged";
  int error = 0;
  EXPECT_TRUE(os::IsRegularFile(dir.File("a.lua")));
  EXPECT_EQ(os::ReadRegularFile(dir.File("a.lua"), text.size(), &content, &error), os::FileRead::kOk);
  EXPECT_EQ(content, text);

  ASSERT_TRUE(dir.Write("empty.lua", ""));
  EXPECT_EQ(os::ReadRegularFile(dir.File("empty.lua"), 10, &content, &error), os::FileRead::kOk);
  EXPECT_EQ(content, "");
}

TEST(File, LargerThanTheLimitIsRefusedUnread) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("big.lua", std::string(1001, 'x')));
  std::string content = "unchanged";
  EXPECT_EQ(os::ReadRegularFile(dir.File("big.lua"), 1000, &content, nullptr),
            os::FileRead::kTooLarge);
  EXPECT_EQ(content, "unchanged");
}

TEST(File, WhatIsNotARegularFileReadsAsMissing) {
  dorrit_test::TempDir dir;
  std::vector<std::string> paths = {dir.Path(), dir.File("absent.lua"), std::string()};
#if defined(_WIN32)
  paths.push_back("NUL");
  paths.push_back(dir.File("NUL"));
#else
  paths.push_back("/dev/null");
  paths.push_back("/dev/zero");
#endif
  for (const std::string& path : paths) {
    std::string content = "unchanged";
    EXPECT_FALSE(os::IsRegularFile(path)) << path;
    EXPECT_EQ(os::ReadRegularFile(path, 1 << 20, &content, nullptr), os::FileRead::kMissing) << path;
    EXPECT_EQ(content, "unchanged") << path;
  }
}

#if !defined(_WIN32)
// A FIFO with no writer: an ordinary open for reading would wait for one.
TEST(File, FifoReadsAsMissingWithoutBlocking) {
  dorrit_test::TempDir dir;
  const std::string fifo = dir.File("pipe.lua");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(os::IsRegularFile(fifo));
  auto read = std::async(std::launch::async, [&] {
    std::string content;
    return os::ReadRegularFile(fifo, 1 << 20, &content, nullptr);
  });
  if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Release the blocked reader so the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "reading a FIFO blocked";
  }
  EXPECT_EQ(read.get(), os::FileRead::kMissing);
}
#endif

}  // namespace
