// File locks: one holder at a time, also between two locks of one process;
// a release (or the holder's destruction) lets the next one take it; the
// file names its holder's process id, and a note that is not one reads as
// none. (A killed holder's lock: tests/e2e, the host killed and started
// again on its journal.)
#include "os/File.h"
#include "os/FileLock.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace os = TavrinBoard::os;

namespace {

TEST(FileLock, OneHolderAtATimeUntilItReleases) {
  dorrit_test::TempDir dir;
  const std::string path = dir.File("state.journal.lock");
  int error = 0;
  os::FileLock first;
  ASSERT_EQ(first.Take(path, &error), os::LockTake::kTaken) << error;
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(os::FileLock::HolderOf(path), std::to_string(getpid()));

  {
    os::FileLock second;
    EXPECT_EQ(second.Take(path, &error), os::LockTake::kHeld);
    EXPECT_FALSE(second.Held());
    // The refused taker leaves the holder's note alone.
    EXPECT_EQ(os::FileLock::HolderOf(path), std::to_string(getpid()));
  }
  // The refused one's end is no release of the holder's lock.
  os::FileLock third;
  EXPECT_EQ(third.Take(path, &error), os::LockTake::kHeld);

  first.Release();
  EXPECT_FALSE(first.Held());
  ASSERT_EQ(third.Take(path, &error), os::LockTake::kTaken) << error;
  // The file stays after a release; a destroyed holder releases too.
  third.Release();
  EXPECT_TRUE(os::IsRegularFile(path));
  {
    os::FileLock scoped;
    ASSERT_EQ(scoped.Take(path, &error), os::LockTake::kTaken) << error;
    EXPECT_EQ(first.Take(path, &error), os::LockTake::kHeld);
  }
  EXPECT_EQ(first.Take(path, &error), os::LockTake::kTaken) << error;
}

TEST(FileLock, AFolderThatIsNotThereFailsWithANumber) {
  dorrit_test::TempDir dir;
  os::FileLock lock;
  int error = 0;
  EXPECT_EQ(lock.Take(dir.File("missing") + "/x.lock", &error), os::LockTake::kFailed);
  EXPECT_NE(error, 0);
  EXPECT_FALSE(lock.Held());
}

TEST(FileLock, ANoteThatIsNoProcessIdReadsAsNone) {
  dorrit_test::TempDir dir;
  const struct {
    const char* content;
    const char* holder;
  } cases[] = {
      {"4242\n", "4242"},       {"4242\r\n", "4242"}, {"7", "7"},
      {"", ""},                 {"\n", ""},           {"42 42\n", ""},
      {"-1\n", ""},             {"12345678901\n", ""}, {"4242\x1b[2J\n", ""},
      {"\xEF\xBB\xBF" "4242", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(dir.Write("x.lock", c.content));
    EXPECT_EQ(os::FileLock::HolderOf(dir.File("x.lock")), c.holder) << c.content;
  }
  EXPECT_EQ(os::FileLock::HolderOf(dir.File("nothing.lock")), "");
}

}  // namespace
