// Whole-file replacement: the target holds the old content or the new one,
// the temporary file never stays behind, and a failed replacement leaves
// the target as it was.
#include "os/File.h"
#include "os/FileReplace.h"
#include "os/Path.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#endif

namespace os = TavrinBoard::os;

namespace {

std::string Read(const std::string& path) {
  std::string content;
  int error = 0;
  return os::ReadRegularFile(path, 1 << 20, &content, &error) == os::FileRead::kOk ? content
                                                                                  : "<none>";
}

TEST(FileReplace, WritesAndReplacesWholeAndLeavesNoTemporaryFile) {
  dorrit_test::TempDir dir;
  const std::string path = dir.File("state.journal");
  int error = 0;
  ASSERT_TRUE(os::ReplaceFileContent(path, "first", &error)) << error;
  EXPECT_EQ(Read(path), "first");
  const std::string big(300000, 'y');
  ASSERT_TRUE(os::ReplaceFileContent(path, big, &error)) << error;
  EXPECT_EQ(Read(path), big);
  ASSERT_TRUE(os::ReplaceFileContent(path, "", &error)) << error;
  EXPECT_EQ(Read(path), "");
  EXPECT_FALSE(os::PathExists(path + ".tmp"));
}

TEST(FileReplace, AFailureLeavesTheTargetAsItWas) {
  dorrit_test::TempDir dir;
  int error = 0;
  // A folder that does not exist: nothing can be written there.
  EXPECT_FALSE(os::ReplaceFileContent(dir.File("missing") + os::Separator() + "x", "new", &error));
  EXPECT_NE(error, 0);
  // A target that is a folder: the rename fails and the temporary file goes.
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(dir.Write("placeholder", ""));
#if defined(_WIN32)
  ASSERT_EQ(::_wmkdir(os::ToWide(folder).c_str()), 0);
#else
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
#endif
  error = 0;
  EXPECT_FALSE(os::ReplaceFileContent(folder, "new", &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(os::PathExists(folder + ".tmp"));
  EXPECT_TRUE(os::PathExists(folder));
}

}  // namespace
