// Win32 file moves by wide names: MoveFileExW replaces the target in one
// step when both are on one volume.
#include "os/FileMove.h"

#include "os/Path.h"

#include <windows.h>

namespace TavrinBoard::os {

namespace {

// The system's text for a Windows error number, on one line.
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? ToNarrow(std::wstring(text, n)) : std::string();
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' ||
                          out.back() == ' '))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out;
}

}  // namespace

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
  if (::MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (reason) *reason = SystemText(::GetLastError());
  return false;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (::DeleteFileW(ToWide(path).c_str())) return true;
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
  if (reason) *reason = SystemText(code);
  return false;
}

}  // namespace TavrinBoard::os
