// The Windows build under Wine on the native bus: the native router and
// clients, the win32 dorrit-host.exe with Dorrit.dll.
#include "E2eSupport.h"
#include "Scenario.h"
#include "UnreadConsole.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

#if !defined(_WIN32)

// The win32 build folder: DORRIT_WIN32_BUILD in the environment, else the
// folder the build was configured with (DORRIT_WIN32_BUILD_DIR).
std::string Win32BuildDir() {
  if (const char* dir = std::getenv("DORRIT_WIN32_BUILD"); dir && *dir) return dir;
  return DORRIT_WIN32_BUILD_DIR;
}

// The win32 build's host under Wine, with the build's own Wine prefix
// (already initialised by its test runs, or made once, under the runner's
// lock).
HostLauncher WineLauncher(const Stage& stage) {
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  return HostLauncher{Join(Join(source ? source : ".", "cmake"), "wine-run"),
                      {Join(stage.Bin(), "dorrit-host.exe")},
                      {{"WINEPREFIX", Join(Win32BuildDir(), "wineprefix")}}};
}

// Skips the test when the win32 build is missing.
#define SKIP_WITHOUT_WIN32_BUILD(bin)                                                        \
  for (const char* file : {"dorrit-host.exe", "Dorrit.dll", "LogLibrary.dll"}) {            \
    if (!std::filesystem::exists(Join(bin, file))) {                                         \
      GTEST_SKIP() << "no win32 build at " << Win32BuildDir() << " (" << file                \
                   << " missing): build it, or point DORRIT_WIN32_BUILD / the CMake cache "  \
                      "variable DORRIT_WIN32_BUILD_DIR at one";                              \
    }                                                                                        \
  }

TEST(CrossTarget, WindowsPluginUnderWineOnTheNativeBus) {
  const std::string bin = Join(Win32BuildDir(), "bin");
  SKIP_WITHOUT_WIN32_BUILD(bin);
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(bin, true);
  ASSERT_TRUE(stage.ok());
  RunPlatformScenario(WineLauncher(stage), stage, router);
}

TEST(CrossTarget, AnUnreadConsoleHoldsUpNothingUnderWine) {
  const std::string bin = Join(Win32BuildDir(), "bin");
  SKIP_WITHOUT_WIN32_BUILD(bin);
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  Stage stage(bin, true);
  ASSERT_TRUE(stage.ok());
  RunWithAnUnreadConsole(WineLauncher(stage), stage, router);
}

// As on the device: the router installed beside the host, with the shipped
// name policy (the stage's conf/NamePolicy.ini). The Windows host under Wine
// is a Wine process to the native router, known by the Windows program it
// runs: it may be the platform; a native host from another folder may not.
TEST(CrossTarget, TheShippedPolicyKnowsTheWindowsHostBesideTheRouter) {
  const std::string build = Win32BuildDir();
  const std::string bin = Join(build, "bin");
  if (!std::filesystem::exists(Join(bin, "dorrit-host.exe")))
    GTEST_SKIP() << "no win32 build at " << build;
  Stage stage(bin, true);
  ASSERT_TRUE(stage.ok());
  const std::string router = Join(stage.Bin(), "dorrit-router");
  std::error_code ec;
  std::filesystem::copy_file(Join(BinDir(), "dorrit-router"), router, ec);
  ASSERT_FALSE(ec) << ec.message();
  Router bus;
  ASSERT_TRUE(bus.Start(router, {"--policy", Join(stage.Conf(), "NamePolicy.ini")}))
      << bus.Process().Output();

  // A native host elsewhere asks for the platform's name first: refused.
  Stage elsewhere(BinDir(), false);
  ASSERT_TRUE(elsewhere.ok());
  ChildProcess intruder;
  ASSERT_TRUE(intruder.Start(Join(elsewhere.Bin(), "dorrit-host"), {"--address", bus.Address()}));
  EXPECT_TRUE(bus.Process().WaitForOutput("refused: [Business_Platform] is reserved by [Platform]"))
      << bus.Process().Output();
  intruder.Kill();

  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  ChildProcess host;
  ASSERT_TRUE(host.Start(Join(Join(source ? source : ".", "cmake"), "wine-run"),
                         {Join(stage.Bin(), "dorrit-host.exe"), "--address", bus.Address()},
                         {{"WINEPREFIX", Join(build, "wineprefix")}}));
  std::string line;
  ASSERT_TRUE(bus.Process().WaitForOutput("registered as [Business_Platform]", 60s))
      << bus.Process().Output() << host.Output();
  ASSERT_TRUE(bus.Process().WaitForOutput("dorrit-host.exe under ", 5s, &line))
      << bus.Process().Output();
  EXPECT_NE(line.find(stage.Bin()), std::string::npos) << line;
  BusClient asker;
  ASSERT_TRUE(asker.Connect(bus.Port(), "Business_Asker"));
  Json::Value members, answer;
  members["Language"] = "";
  ASSERT_TRUE(asker.Query(members, &answer, 30s));
  EXPECT_TRUE(answer.isMember("Language")) << CompactJson(answer);
  host.WriteLine("quit");
  int code = -1;
  EXPECT_TRUE(host.Wait(60s, &code));
}

// Ctrl+C in the terminal a user runs Wine from is a SIGINT to the Windows
// program, which Wine hands to the program's console control handlers as
// CTRL_C_EVENT, as a Windows console does for Ctrl+C: the C runtime turns it
// into the program's SIGINT. The play interrupted so puts back the file its
// write step changed, and says so.
TEST(CrossTarget, AnInterruptedPlayUnderWinePutsBackTheFilesItChanged) {
  const std::string build = Win32BuildDir();
  const std::string bus = Join(Join(build, "bin"), "dorrit-bus.exe");
  if (!std::filesystem::exists(bus)) GTEST_SKIP() << "no win32 build at " << build;
  Router router;
  ASSERT_TRUE(router.Start()) << router.Process().Output();
  const dorrit_test::TempDir dir;
  ASSERT_TRUE(dir.Write("Script_Platform.lua", "-- shipped\n"));
  const std::string script = dir.File("Script_Platform.lua");
  ASSERT_TRUE(dir.Write("interrupted.json", R"({"steps":[{"write":")" + script +
                                                R"(","append":"-- edited\n"},{"pause":120}]})"));
  auto read = [&] {
    std::ifstream in(std::filesystem::u8path(script), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const char* source = std::getenv("DORRIT_SOURCE_DIR");
  ChildProcess play;
  ASSERT_TRUE(play.Start(Join(Join(source ? source : ".", "cmake"), "wine-run"),
                         {bus, "--router", router.Address(), "play", dir.File("interrupted.json")},
                         {{"WINEPREFIX", Join(build, "wineprefix")}}));
  ASSERT_TRUE(play.WaitForOutput("pause 120 s", 90s)) << play.Output();
  EXPECT_EQ(read(), "-- shipped\n-- edited\n");
  // wine-run ends in exec: the child is the Windows program's process.
  ASSERT_EQ(::kill(static_cast<pid_t>(play.Id()), SIGINT), 0);
  int code = -1;
  ASSERT_TRUE(play.Wait(60s, &code)) << play.Output();
  EXPECT_EQ(code, 130) << play.Output();
  EXPECT_NE(play.Output().find("put back "), std::string::npos) << play.Output();
  EXPECT_EQ(read(), "-- shipped\n");
}

#endif

}  // namespace
}  // namespace e2e
