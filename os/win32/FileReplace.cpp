// Win32 whole-file replacement: write a temporary file beside the target,
// FlushFileBuffers, then MoveFileExW over the target with write-through.
// All of it exists since Windows XP.
#include "os/FileReplace.h"

#include "os/Path.h"
#include "os/win32/Error.h"

#include <windows.h>

namespace TavrinBoard::os {

namespace {

bool WriteAll(HANDLE h, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    const size_t left = content.size() - done;
    const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(h, content.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

bool ReplaceFileContent(const std::string& path, const std::string& content, int* error) {
  const std::wstring target = ToWide(path);
  const std::wstring temp = target + L".tmp";
  HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = FromWin32(::GetLastError());
    return false;
  }
  bool ok = WriteAll(h, content) && ::FlushFileBuffers(h);
  DWORD saved = ok ? 0 : ::GetLastError();
  ::CloseHandle(h);
  if (ok && !::MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    saved = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    if (error) *error = FromWin32(saved);
    return false;
  }
  return true;
}

}  // namespace TavrinBoard::os
