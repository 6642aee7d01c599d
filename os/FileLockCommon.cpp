// What both targets' file locks share: reading the holder's note.
#include "os/File.h"
#include "os/FileLock.h"

namespace TavrinBoard::os {

std::string FileLock::HolderOf(const std::string& path) {
  std::string text;
  if (ReadRegularFile(path, 64, &text, nullptr) != FileRead::kOk) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text.size() > 10) return std::string();
  for (char c : text) {
    if (c < '0' || c > '9') return std::string();
  }
  return text;
}

}  // namespace TavrinBoard::os
