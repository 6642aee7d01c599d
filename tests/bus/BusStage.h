// The stage the bus suites run the platform from: bin/ with dorrit-host,
// the plugin and LogLibrary copied from beside the test executable, beside
// a copy of the sample conf/, as on the device.
#pragma once

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <string>

namespace dorrit_test {

// Fills `stage`; the staged dorrit-host, or "" when something is missing.
inline std::string StageHost(const TempDir& stage) {
  namespace fs = std::filesystem;
#if defined(_WIN32)
  const char* const files[] = {"Dorrit.dll", "LogLibrary.dll"};
#else
  const char* const files[] = {"libDorrit.so", "libLogLibrary.so"};
#endif
  std::error_code ec;
  const fs::path bin = fs::u8path(stage.File("bin"));
  fs::create_directories(bin, ec);
  for (const char* f : files)
    fs::copy_file(fs::u8path(BesideTestExecutable("x")).parent_path() / f, bin / f, ec);
  const fs::path host = fs::u8path(BesideTestExecutable("dorrit-host"));
  const fs::path staged = bin / host.filename();
  fs::copy_file(host, staged, ec);
  fs::copy(fs::u8path(SourceDir() + "/conf"), fs::u8path(stage.File("conf")),
           fs::copy_options::recursive, ec);
  if (!fs::exists(fs::u8path(stage.File("conf")) / "Script_Platform.lua") || !fs::exists(staged))
    return "";
  return staged.u8string();
}

}  // namespace dorrit_test
