// The Windows build under Wine on the native bus: the native router and
// clients, the win32 dorrit-host.exe with Dorrit.dll.
#include "E2eSupport.h"
#include "Scenario.h"
#include "UnreadConsole.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

#endif

}  // namespace
}  // namespace e2e
