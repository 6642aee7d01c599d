// The INI read behind every "Language" answer: IniConfig().GetLanguage() on
// the shipped UserConfig.ini, beside its anchor, the same file read whole
// into a string with std::ifstream (the least any reader of the file pays).
#include "config/IniConfig.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// <tmp>/bin/host with <tmp>/conf holding the shipped INI files, as installed.
class Installation {
 public:
  Installation() {
    std::filesystem::create_directories(std::filesystem::path(dir_.Path()) / "bin");
    std::filesystem::copy(DORRIT_SOURCE_CONF, std::filesystem::path(dir_.Path()) / "conf");
    dorrit_test::SetEnv("DORRIT_EXE_PATH",
                        (std::filesystem::path(dir_.Path()) / "bin" / "host").string());
  }
  ~Installation() { dorrit_test::SetEnv("DORRIT_EXE_PATH", ""); }
  std::string UserConfig() const {
    return (std::filesystem::path(dir_.Path()) / "conf" / "UserConfig.ini").string();
  }

 private:
  dorrit_test::TempDir dir_;
};

void BM_IniLanguage(benchmark::State& state) {
  Installation install;
  if (IniConfig().GetLanguage() != "zh_CN") state.SkipWithError("not the shipped UserConfig.ini");
  for (auto _ : state) benchmark::DoNotOptimize(IniConfig().GetLanguage());
}
BENCHMARK(BM_IniLanguage)->Unit(benchmark::kMicrosecond);

void BM_IfstreamWholeFile(benchmark::State& state) {
  Installation install;
  const std::string path = install.UserConfig();
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_IfstreamWholeFile)->Unit(benchmark::kMicrosecond);

}  // namespace
