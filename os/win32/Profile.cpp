// INI reads through the Windows profile functions.
#include "os/Profile.h"

#include <windows.h>

#include <vector>

namespace TavrinBoard::os {

std::wstring ReadProfileString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue, size_t bufferSize,
                               const std::wstring& path) {
  if (bufferSize == 0) return {};
  // A zeroed buffer with one spare character in front: for a value of two
  // quotes and a buffer of one character, Wine's quote removal writes one
  // character before the buffer it is given.
  std::vector<wchar_t> buffer(bufferSize + 2, L'\0');
  ::GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data() + 1,
                             static_cast<DWORD>(bufferSize), path.c_str());
  return std::wstring(buffer.data() + 1);
}

int ReadProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                   const std::wstring& path) {
  return static_cast<int>(
      ::GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str()));
}

}  // namespace TavrinBoard::os
