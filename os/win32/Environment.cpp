// Win32 environment through GetEnvironmentVariableW, so that every letter
// survives.
#include "os/Environment.h"

#include "os/Path.h"

#include <windows.h>

#include <vector>

namespace TavrinBoard::os {

std::string EnvironmentValue(const char* name) {
  const std::wstring wname = ToWide(name ? name : "");
  std::vector<wchar_t> buf(256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return ToNarrow(std::wstring(buf.data(), n));
    buf.resize(n + 1);  // n is the size needed, with its terminator
  }
  return {};
}

}  // namespace TavrinBoard::os
