// Win32 paths and text: GetModuleFileNameA/W, PathFileExistsW, and the ANSI
// code page conversions. Must not log: LogLibrary itself uses these.
#include "os/Path.h"

#include "os/win32/Error.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdlib>
#include <vector>

namespace TavrinBoard::os {

std::string ExecutablePath() {
  if (const char* forced = std::getenv("DORRIT_EXE_PATH"); forced && *forced) return forced;
  // A path longer than the buffer comes back cut to its size: grow and retry.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<char> buf(size, '\0');
    DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), size);
    if (n == 0) return {};
    if (n < size) return std::string(buf.data(), n);
  }
  return {};
}

std::wstring ExecutablePathW() {
  if (const char* forced = std::getenv("DORRIT_EXE_PATH"); forced && *forced) return ToWide(forced);
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> buf(size, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return {};
    if (n < size) return std::wstring(buf.data(), n);
  }
  return {};
}

bool PathExists(const std::wstring& path) {
  return !path.empty() && ::PathFileExistsW(path.c_str()) != FALSE;
}

bool PathExists(const std::string& path) { return PathExists(ToWide(path)); }

char Separator() { return '\\'; }
wchar_t SeparatorW() { return L'\\'; }

std::wstring ToWide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
  return out;
}

std::string ToNarrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr,
                        nullptr);
  return out;
}

bool FullPath(const std::string& path, std::string* full, int* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = FromWin32(code);
    return false;
  };
  if (path.empty()) return fail(ERROR_INVALID_NAME);
  char buf[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, buf, nullptr);
  if (n == 0) return fail(::GetLastError());
  if (n >= kMaxFullPath || n >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  full->assign(buf, n);
  return true;
}

bool FileExists(const std::string& path) {
  DWORD attr = ::GetFileAttributesA(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

void SplitPath(const std::string& full, std::string* directory, std::string* name) {
  size_t pos = full.find_last_of("\\/");
  if (pos == std::string::npos) {
    directory->clear();
    *name = full;
    return;
  }
  std::string dir = full.substr(0, pos);
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir = full.substr(0, pos + 1);
  *directory = std::move(dir);
  *name = full.substr(pos + 1);
}

bool NamesFoldCase() { return true; }

}  // namespace TavrinBoard::os
