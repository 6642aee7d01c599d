// Win32 whole-file read through CreateFileW (the UTF-8 path made wide); only
// files on disk are read.
#include "os/File.h"

#include "os/Path.h"
#include "os/win32/Error.h"

#include <windows.h>

namespace TavrinBoard::os {

bool ReadFile(const std::string& path, std::string* content, int* error) {
  content->clear();
  auto fail = [error](DWORD code) {
    if (error) *error = FromWin32(code);
    return false;
  };
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND);
  HANDLE h = ::CreateFileW(ToWide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(::GetLastError());
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fail(ERROR_FILE_NOT_FOUND);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD code = ::GetLastError();
      ::CloseHandle(h);
      return fail(code);
    }
    if (n == 0) break;
    text.append(buf, n);
  }
  ::CloseHandle(h);
  *content = std::move(text);
  return true;
}

}  // namespace TavrinBoard::os
