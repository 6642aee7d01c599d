// The executable path and its override, path tests and text conversions that
// the configuration lookup rests on, and the path forms of the script engine.
#include "os/Path.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace TavrinBoard::os;
namespace os = TavrinBoard::os;

namespace {

void SetExePath(const std::string& value) { dorrit_test::SetEnv("DORRIT_EXE_PATH", value); }

TEST(Path, ExecutableAndItsOverride) {
  SetExePath("");
  const std::string real = ExecutablePath();
  ASSERT_FALSE(real.empty());
  EXPECT_TRUE(std::filesystem::is_regular_file(real)) << real;
  EXPECT_NE(real.find(Separator()), std::string::npos);
  EXPECT_EQ(ToNarrow(ExecutablePathW()), real);
  EXPECT_TRUE(PathExists(DirectoryOf(real)));
  EXPECT_TRUE(PathExists(ToWide(real)));

  const std::string fake = std::string("somewhere") + Separator() + "host.exe";
  SetExePath(fake);
  EXPECT_EQ(ExecutablePath(), fake);
  EXPECT_EQ(ExecutablePathW(), ToWide(fake));
  SetExePath("");
  EXPECT_EQ(ExecutablePath(), real);
}

TEST(Path, ExistenceAndDirectories) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("f.ini", "x"));
  EXPECT_TRUE(PathExists(dir.Path()));
  EXPECT_TRUE(PathExists(dir.File("f.ini")));
  EXPECT_FALSE(PathExists(dir.File("missing")));
  EXPECT_FALSE(PathExists(std::string()));
  EXPECT_FALSE(PathExists(std::wstring()));

  EXPECT_EQ(DirectoryOf(std::string("a/b\\c.exe")), "a/b");
  EXPECT_EQ(DirectoryOf(std::string("a\\b/c.exe")), "a\\b");
  EXPECT_EQ(DirectoryOf(std::string("c.exe")), "");
  EXPECT_EQ(DirectoryOf(std::wstring(L"x\\y.exe")), L"x");
}

TEST(Path, TextConversions) {
  EXPECT_EQ(ToWide("plain ASCII"), L"plain ASCII");
  EXPECT_EQ(ToNarrow(L"plain ASCII"), "plain ASCII");
  EXPECT_EQ(ToWide(""), L"");
  EXPECT_EQ(ToNarrow(L""), "");
  // Non-ASCII text that this system's narrow encoding holds survives both ways.
  const std::wstring e = L"\u00e9t\u00e9";
  EXPECT_EQ(ToWide(ToNarrow(e)), e);
#if !defined(_WIN32)
  EXPECT_EQ(ToNarrow(e), "\xC3\xA9t\xC3\xA9");
  // Broken UTF-8 becomes replacement characters, never an error.
  EXPECT_EQ(ToWide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(ToWide("\xC3"), L"\uFFFD");
  EXPECT_EQ(ToWide("\xC0\xAF"), L"\uFFFD") << "overlong form";
  EXPECT_EQ(ToWide("\xED\xA0\x80"), L"\uFFFD") << "surrogate";
  EXPECT_EQ(ToWide("\xF0\x9F\x98\x80"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  EXPECT_EQ(ToNarrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
#endif
}

// The path forms the script engine keys its watched files by.

TEST(FullPath, AbsoluteAndNormalised) {
  namespace fs = std::filesystem;
  dorrit_test::TempDir dir;
  fs::path saved = fs::current_path();
  fs::current_path(dir.Path());
  std::string cwd;
  int error = 0;
  ASSERT_TRUE(os::FullPath(".", &cwd, &error));
  std::string relative;
  bool ok = os::FullPath("a/./b/../c.lua", &relative, &error);
  std::string dotted;
  bool okDotted = os::FullPath(dir.Path() + "/x/../y.lua", &dotted, &error);
  fs::current_path(saved);

  const std::string sep = os::NamesFoldCase() ? "\\" : "/";
  ASSERT_TRUE(ok);
  EXPECT_EQ(relative, cwd + sep + "a" + sep + "c.lua");
  ASSERT_TRUE(okDotted);
  EXPECT_EQ(dotted, cwd + sep + "y.lua");
  EXPECT_TRUE(fs::equivalent(fs::path(cwd), fs::path(dir.Path())));

  std::string kept = "unchanged";
  error = 0;
  EXPECT_FALSE(os::FullPath(dir.Path() + sep + std::string(300, 'z'), &kept, &error));
  EXPECT_NE(error, 0);
  EXPECT_EQ(kept, "unchanged");
  EXPECT_FALSE(os::FullPath("", &kept, nullptr));
}

TEST(SplitPath, DirectoryAndName) {
  std::string d, n;
  if (os::NamesFoldCase()) {
    os::SplitPath("C:\\conf\\Script.lua", &d, &n);
    EXPECT_EQ(d, "C:\\conf");
    EXPECT_EQ(n, "Script.lua");
    os::SplitPath("C:\\top.lua", &d, &n);
    EXPECT_EQ(d, "C:\\");
    EXPECT_EQ(n, "top.lua");
  } else {
    os::SplitPath("/etc/conf/Script.lua", &d, &n);
    EXPECT_EQ(d, "/etc/conf");
    EXPECT_EQ(n, "Script.lua");
    os::SplitPath("/top.lua", &d, &n);
    EXPECT_EQ(d, "/");
    EXPECT_EQ(n, "top.lua");
  }
  os::SplitPath("bare.lua", &d, &n);
  EXPECT_EQ(d, "");
  EXPECT_EQ(n, "bare.lua");
}

TEST(FileExists, FilesOnly) {
  dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("f.lua", ""));
  EXPECT_TRUE(os::FileExists(dir.File("f.lua")));
  EXPECT_FALSE(os::FileExists(dir.File("none.lua")));
  EXPECT_FALSE(os::FileExists(dir.Path()));
}

}  // namespace
