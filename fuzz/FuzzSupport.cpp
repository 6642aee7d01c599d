#include "FuzzSupport.h"

#include "logging/Log4.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace dorrit_fuzz {

void QuietLogs() {
  if (Log4* log = Log4::Instance()) log->SetLevel(LogLevel::Off);
}

namespace {

// One folder per process, so parallel runs (fuzz jobs, ctest -j) never share
// a file, and a script's directory monitor sees only its own folder.
struct ScratchFolder {
  ScratchFolder() {
    std::random_device rd;
    for (int i = 0; path.empty() && i < 100; ++i) {
      auto p = std::filesystem::temp_directory_path() /
               ("dorrit-fuzz-" + std::to_string(rd()) + "-" + std::to_string(i));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path = p;
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

std::string ScratchPath(const std::string& name) {
  static ScratchFolder folder;
  return (folder.path / name).string();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace dorrit_fuzz
