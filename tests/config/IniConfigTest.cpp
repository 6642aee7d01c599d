// IniConfig: which file each key comes from, its default, its length limit,
// and where the configuration directory is found.
#include "config/IniConfig.h"

#include "os/Path.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using TavrinBoard::os::Separator;

namespace {

void SetExePath(const std::string& value) { dorrit_test::SetEnv("DORRIT_EXE_PATH", value); }

std::string Join(const std::string& a, const std::string& b) { return a + Separator() + b; }

const char kDockDefault[] = "btMeeting|btEBoard|btProjection|btBrowser";

// A fake installation: <root>/bin/host.exe is "the executable"; the test
// decides whether <root>/bin/conf or <root>/conf holds the INI files.
class IniConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = Join(dir_.Path(), "bin");
    std::filesystem::create_directories(bin_);
    SetExePath(Join(bin_, "host.exe"));
  }
  void TearDown() override { SetExePath(""); }

  // Writes an INI file into <root>/bin/conf (beside) or <root>/conf (parent).
  void Write(const std::string& name, const std::string& content, bool beside = true) {
    const std::string conf = beside ? Join(bin_, "conf") : Join(dir_.Path(), "conf");
    std::filesystem::create_directories(conf);
    const std::string path = Join(conf, name);
    const bool existed = std::filesystem::exists(path);
    const auto before = existed ? std::filesystem::last_write_time(path)
                                : std::filesystem::file_time_type::clock::now();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << content;
      ASSERT_TRUE(out.good()) << path;
    }
    // A rewrite is a later edit: move its time on (Windows keeps a parsed
    // copy of a file until its modification time changes).
    if (existed) std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
  }

  dorrit_test::TempDir dir_;
  std::string bin_;
};

TEST_F(IniConfigTest, DefaultsWithoutFiles) {
  for (bool withConf : {false, true}) {
    if (withConf) std::filesystem::create_directories(Join(bin_, "conf"));
    IniConfig ini;
    EXPECT_EQ(ini.GetLanguage(), "zh_CN");
    EXPECT_EQ(ini.GetDockBarItem(), kDockDefault);
    EXPECT_EQ(ini.GetBackstageHtmPrefix(), DORRIT_DEFAULT_HTM_PREFIX);
    EXPECT_EQ(ini.GetBackstageApiPrefix(), DORRIT_DEFAULT_API_PREFIX);
    EXPECT_EQ(ini.GetOnlySupportSingleScr(), 0);
  }
  const std::string htm = IniConfig().GetBackstageHtmPrefix();
  ASSERT_GE(htm.size(), 5u);
  EXPECT_EQ(htm.substr(htm.size() - 5), "/next");
  EXPECT_EQ(htm.compare(0, 8, "https://"), 0);
  EXPECT_EQ(IniConfig().GetBackstageApiPrefix().compare(0, 8, "https://"), 0);
}

struct KeyCase {
  const char* key;
  const char* file;  // the one file it is read from
  std::function<std::string(const IniConfig&)> read;
  std::string fallback;
  size_t limit;  // longest value answered
};

std::vector<KeyCase> Keys() {
  return {
      {"language", "UserConfig.ini", [](const IniConfig& c) { return c.GetLanguage(); }, "zh_CN",
       126},
      {"DockBarItem", "SysConfig.ini", [](const IniConfig& c) { return c.GetDockBarItem(); },
       kDockDefault, 127},
      {"BackstageHtmPrefix", "BaseConfig.ini",
       [](const IniConfig& c) { return c.GetBackstageHtmPrefix(); }, DORRIT_DEFAULT_HTM_PREFIX,
       1023},
      {"BackstageApiPrefix", "BaseConfig.ini",
       [](const IniConfig& c) { return c.GetBackstageApiPrefix(); }, DORRIT_DEFAULT_API_PREFIX,
       1023},
  };
}

const char* const kFiles[] = {"BaseConfig.ini", "UserConfig.ini", "SysConfig.ini",
                              "MeetingConfig.ini"};

TEST_F(IniConfigTest, EachKeyFromItsFileOnly) {
  // Every key, with a marked value, in every file but its own.
  for (const auto& k : Keys()) {
    for (const char* file : kFiles) {
      if (std::string(file) == k.file) continue;
      Write(file, std::string("[SysConfig]\n") + k.key + "=wrong-" + file + "\n", true);
      EXPECT_EQ(k.read(IniConfig()), k.fallback) << k.key << " read from " << file;
    }
    // The right file, but another section.
    Write(k.file, std::string("[Other]\n") + k.key + "=other-section\n");
    EXPECT_EQ(k.read(IniConfig()), k.fallback) << k.key << " from another section";
    // The right file and section.
    Write(k.file, std::string("[SysConfig]\n") + k.key + " = \"right\"\n");
    EXPECT_EQ(k.read(IniConfig()), "right") << k.key;
  }
  Write("SysConfig.ini", "[SysConfig]\nOnlySupportSingleScr=1\n");
  EXPECT_EQ(IniConfig().GetOnlySupportSingleScr(), 0);
  Write("UserConfig.ini", "[SysConfig]\nOnlySupportSingleScr=1\n");
  EXPECT_EQ(IniConfig().GetOnlySupportSingleScr(), 1);
}

TEST_F(IniConfigTest, EmptyValuesAndLimits) {
  for (const auto& k : Keys()) {
    Write(k.file, std::string("[SysConfig]\n") + k.key + "=\n");
    EXPECT_EQ(k.read(IniConfig()), "") << k.key << ": an empty value is not the default";
    const std::string longValue(2000, 'v');
    Write(k.file, std::string("[SysConfig]\n") + k.key + "=" + longValue + "\n");
    EXPECT_EQ(k.read(IniConfig()), longValue.substr(0, k.limit)) << k.key;
    const std::string fits(k.limit, 'f');
    Write(k.file, std::string("[SysConfig]\n") + k.key + "=" + fits + "\n");
    EXPECT_EQ(k.read(IniConfig()), fits) << k.key;
  }
  Write("UserConfig.ini", "[SysConfig]\nOnlySupportSingleScr=\nlanguage=en_US\n");
  EXPECT_EQ(IniConfig().GetOnlySupportSingleScr(), 0);
  Write("UserConfig.ini", "[SysConfig]\nOnlySupportSingleScr=2x\n");
  EXPECT_EQ(IniConfig().GetOnlySupportSingleScr(), 2);
  Write("UserConfig.ini", "[SysConfig]\nOnlySupportSingleScr=yes\n");
  EXPECT_EQ(IniConfig().GetOnlySupportSingleScr(), 0);
}

// Text other than ASCII comes back as UTF-8 on every target (the JSON writer
// of the answers takes UTF-8), and each key's limit counts UTF-16 units: a
// character outside the Basic Multilingual Plane counts two, and a limit that
// falls inside one leaves it out whole.
TEST_F(IniConfigTest, TextAsUtf8) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string grin = "\xF0\x9F\x98\x80";  // U+1F600
  std::string grins;
  for (int i = 0; i < 600; ++i) grins += grin;
  for (const auto& k : Keys()) {
    for (const std::string& value :
         {std::string("caf\xC3\xA9"), std::string("\xE2\x82\xAC" "5"),
          std::string("\xE4\xBC\x9A\xE8\xAE\xAE\xE5\xAE\xA4"), grin}) {
      Write(k.file, bom + "[SysConfig]\n" + k.key + "=" + value + "\n");
      EXPECT_EQ(k.read(IniConfig()), value) << k.key;
    }
    Write(k.file, bom + "[SysConfig]\n" + k.key + "=" + grins + "\n");
    EXPECT_EQ(k.read(IniConfig()), grins.substr(0, (k.limit / 2) * grin.size())) << k.key;
  }
  // UTF-16 with its byte order mark: "fr_" U+00E9.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("[SysConfig]\nlanguage=fr_\xE9\n")) utf16 += std::string{c, '\0'};
  Write("UserConfig.ini", utf16);
  EXPECT_EQ(IniConfig().GetLanguage(), "fr_\xC3\xA9");
}

TEST_F(IniConfigTest, PathsBesideTheExecutable) {
  std::filesystem::create_directories(Join(bin_, "conf"));
  IniConfig ini;
  const std::string conf = Join(bin_, "conf");
  EXPECT_EQ(ini.baseConfigPath, Join(conf, "BaseConfig.ini"));
  EXPECT_EQ(ini.userConfigPath, Join(conf, "UserConfig.ini"));
  EXPECT_EQ(ini.sysConfigPath, Join(conf, "SysConfig.ini"));
  EXPECT_EQ(ini.meetingConfigPath, Join(conf, "MeetingConfig.ini"));
}

TEST_F(IniConfigTest, FallsBackToTheParentsConf) {
  Write("UserConfig.ini", "[SysConfig]\nlanguage=parent\n", /*beside=*/false);
  IniConfig ini;
  EXPECT_EQ(ini.userConfigPath, Join(Join(Join(bin_, ".."), "conf"), "UserConfig.ini"));
  EXPECT_EQ(ini.GetLanguage(), "parent");

  // Once a conf folder exists beside the executable it wins, even empty.
  std::filesystem::create_directories(Join(bin_, "conf"));
  EXPECT_EQ(IniConfig().GetLanguage(), "zh_CN");
  Write("UserConfig.ini", "[SysConfig]\nlanguage=beside\n", /*beside=*/true);
  EXPECT_EQ(IniConfig().GetLanguage(), "beside");
}

TEST_F(IniConfigTest, ConfDirectoryRules) {
  const std::string sep(1, Separator());
  EXPECT_EQ(IniConfig::ConfDirectoryFor("host.exe"), "." + sep + "conf");
  EXPECT_EQ(IniConfig::ConfDirectoryFor(""), "." + sep + "conf");
  const std::string missing = Join(dir_.Path(), "nowhere");
  EXPECT_EQ(IniConfig::ConfDirectoryFor(Join(missing, "host.exe")),
            Join(Join(missing, ".."), "conf"));
}

TEST_F(IniConfigTest, EditedFileChangesTheNextRead) {
  Write("UserConfig.ini", "[SysConfig]\nlanguage=en_US\n");
  Write("SysConfig.ini", "[SysConfig]\nDockBarItem=btMeeting\n");
  EXPECT_EQ(IniConfig().GetLanguage(), "en_US");
  EXPECT_EQ(IniConfig().GetDockBarItem(), "btMeeting");
  Write("UserConfig.ini", "[SysConfig]\nlanguage=de_DE\n");
  Write("SysConfig.ini", "[SysConfig]\n");
  EXPECT_EQ(IniConfig().GetLanguage(), "de_DE");
  EXPECT_EQ(IniConfig().GetDockBarItem(), kDockDefault);
}

// The readers keep no state: threads reading different keys at once each get
// their own answers.
TEST_F(IniConfigTest, ConcurrentReaders) {
  Write("UserConfig.ini", "[SysConfig]\nlanguage=en_US\nOnlySupportSingleScr=1\n");
  Write("SysConfig.ini", "[SysConfig]\nDockBarItem=btMeeting|btBrowser\n");
  Write("BaseConfig.ini", "[SysConfig]\nBackstageApiPrefix=https://api.example.org\n");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 50; ++i) {
        IniConfig ini;
        bool ok = true;
        switch (t) {
          case 0: ok = ini.GetLanguage() == "en_US"; break;
          case 1: ok = ini.GetDockBarItem() == "btMeeting|btBrowser"; break;
          case 2: ok = ini.GetBackstageApiPrefix() == "https://api.example.org"; break;
          default: ok = ini.GetOnlySupportSingleScr() == 1; break;
        }
        if (!ok) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
}

}  // namespace
