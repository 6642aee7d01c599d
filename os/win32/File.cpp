// Win32 whole-file reads: the attributes before opening (directories and
// devices refused), then the type of the opened handle (only a disk file
// counts: pipes and character devices such as CON or NUL are refused).
#include "os/File.h"

#include "os/Path.h"
#include "os/win32/Error.h"

#include <windows.h>

#include <utility>

namespace TavrinBoard::os {

namespace {

bool IsFileAttributes(DWORD attr) {
  return attr != INVALID_FILE_ATTRIBUTES &&
         !(attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  if (path.empty()) return false;
  const std::wstring wide = ToWide(path);
  if (!IsFileAttributes(::GetFileAttributesW(wide.c_str()))) return false;
  // Reserved device names (NUL, CON, COM1...) may report file attributes;
  // the handle's type tells them apart, and opening with no access right
  // neither reads nor blocks.
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  ::CloseHandle(h);
  return disk;
}

FileRead ReadRegularFile(const std::string& path, size_t limit, std::string* content, int* error) {
  if (path.empty()) return FileRead::kMissing;
  const std::wstring wide = ToWide(path);
  if (!IsFileAttributes(::GetFileAttributesW(wide.c_str()))) return FileRead::kMissing;
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileRead::kMissing;
    if (error) *error = FromWin32(code);
    return FileRead::kFailed;
  }
  struct HandleCloser {
    HANDLE h;
    ~HandleCloser() { ::CloseHandle(h); }
  } closer{h};

  if (::GetFileType(h) != FILE_TYPE_DISK) return FileRead::kMissing;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    if (error) *error = FromWin32(::GetLastError());
    return FileRead::kFailed;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return FileRead::kMissing;
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return FileRead::kTooLarge;

  std::string text;
  text.reserve(static_cast<size_t>(size));
  char chunk[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
      if (error) *error = FromWin32(::GetLastError());
      return FileRead::kFailed;
    }
    if (n == 0) break;
    if (text.size() + n > limit) return FileRead::kTooLarge;  // grew meanwhile
    text.append(chunk, n);
  }
  *content = std::move(text);
  return FileRead::kOk;
}

}  // namespace TavrinBoard::os
