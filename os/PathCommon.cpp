// The parts of os/Path.h that are the same on every system.
#include "os/Path.h"

namespace TavrinBoard::os {

std::string DirectoryOf(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::wstring DirectoryOf(const std::wstring& path) {
  auto pos = path.find_last_of(L"/\\");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

}  // namespace TavrinBoard::os
