// The executable path and its override, path tests and text conversions that
// the configuration lookup rests on, and the path forms of the script engine.
#include "os/Path.h"
#include "os/File.h"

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
  // Narrow text is UTF-8 on every target, whatever the ANSI code page.
  const std::wstring e = L"\u00e9t\u00e9";
  EXPECT_EQ(ToWide(ToNarrow(e)), e);
  EXPECT_EQ(ToNarrow(e), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(ToNarrow(L"\u4f1a\u8bae\u5ba4"), "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4");
  // Broken UTF-8 becomes replacement characters, never an error.
  EXPECT_EQ(ToWide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(ToWide("\xC3"), L"\uFFFD");
  // An overlong form and an encoded surrogate are not text either: one or
  // more replacement characters (the systems count them differently).
  for (const char* broken : {"\xC0\xAF", "\xED\xA0\x80"}) {
    const std::wstring w = ToWide(broken);
    EXPECT_FALSE(w.empty()) << broken;
    EXPECT_EQ(w.find_first_not_of(L'\uFFFD'), std::wstring::npos) << broken;
  }
  EXPECT_EQ(ToNarrow(ToWide("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80") << "outside the BMP";
  EXPECT_EQ(ToNarrow(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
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

namespace {

// Folders named with letters of the ANSI code page and with letters outside
// it: every call that takes a path finds what is there, and the executable
// path override keeps every letter.
TEST(Path, FoldersWithAnyLetters) {
  dorrit_test::TempDir top;
  for (const std::string name : {"salle de r\xC3\xA9union", "\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4"}) {
    const std::string folder = top.File(name);
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folder), ec)) << name;
    ASSERT_TRUE(top.Write(name + Separator() + "f.ini", "content of " + name)) << name;
    const std::string file = folder + Separator() + "f.ini";

    EXPECT_TRUE(PathExists(folder)) << name;
    EXPECT_TRUE(PathExists(ToWide(file))) << name;
    EXPECT_TRUE(FileExists(file)) << name;
    EXPECT_FALSE(FileExists(folder)) << name;
    std::string full;
    int error = 0;
    ASSERT_TRUE(FullPath(file, &full, &error)) << name << ": " << error;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(full), std::filesystem::u8path(file)))
        << full;
    std::string text;
    EXPECT_EQ(ReadRegularFile(file, 1 << 20, &text, &error), FileRead::kOk) << name << ": " << error;
    EXPECT_EQ(text, "content of " + name);

    SetExePath(folder + Separator() + "host.exe");
    EXPECT_EQ(ExecutablePath(), folder + Separator() + "host.exe");
    EXPECT_EQ(ExecutablePathW(), ToWide(folder + Separator() + "host.exe"));
    SetExePath("");
  }
}

// A whole file is read byte for byte; a folder, a missing file or an empty
// path reads as missing and leaves the text alone.
TEST(ReadFile, RegularFilesOnly) {
  dorrit_test::TempDir dir;
  const std::string bytes("a\0b\r\nc", 6);
  ASSERT_TRUE(dir.Write("f.lua", bytes));
  std::string text = "stale";
  int error = 0;
  EXPECT_EQ(ReadRegularFile(dir.File("f.lua"), 1 << 20, &text, &error), FileRead::kOk);
  EXPECT_EQ(text, bytes);
  for (const std::string& refused : {dir.Path(), dir.File("missing.lua"), std::string()}) {
    text = "stale";
    EXPECT_EQ(ReadRegularFile(refused, 1 << 20, &text, &error), FileRead::kMissing) << refused;
    EXPECT_EQ(text, "stale") << refused;
  }
}

}  // namespace
