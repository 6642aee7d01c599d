// Win32 paths and text: a path is UTF-8 inside the program and converted to
// UTF-16 at each system call (GetModuleFileNameW, PathFileExistsW,
// GetFullPathNameW, GetFileAttributesW), so every letter survives whatever the
// ANSI code page. Must not log: LogLibrary itself uses these.
#include "os/Path.h"

#include "os/win32/Error.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

namespace TavrinBoard::os {

namespace {

// The value of DORRIT_EXE_PATH, read wide so that any letter survives; empty
// when it is not set. Asked for its size first: unset, that is the only call.
std::wstring ForcedExecutablePath() {
  const DWORD size = ::GetEnvironmentVariableW(L"DORRIT_EXE_PATH", nullptr, 0);
  if (size <= 1) return {};
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(L"DORRIT_EXE_PATH", &value[0], size);
  if (n == 0 || n >= size) return {};
  value.resize(n);
  return value;
}

std::wstring ModulePath() {
  // A path longer than the buffer comes back cut to its size: grow and retry.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> buf(size, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return {};
    if (n < size) return std::wstring(buf.data(), n);
  }
  return {};
}

}  // namespace

std::string ExecutablePath() { return ToNarrow(ExecutablePathW()); }

std::wstring ExecutablePathW() {
  if (std::wstring forced = ForcedExecutablePath(); !forced.empty()) return forced;
  // The process's executable does not change: its path is asked for once
  // (GetModuleFileNameW takes the loader's lock).
  static const std::wstring path = ModulePath();
  return path;
}

bool PathExists(const std::wstring& path) {
  return !path.empty() && ::PathFileExistsW(path.c_str()) != FALSE;
}

bool PathExists(const std::string& path) { return PathExists(ToWide(path)); }

char Separator() { return '\\'; }

std::wstring ToWide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
  return out;
}

std::string ToNarrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr,
                        nullptr);
  return out;
}

bool FullPath(const std::string& path, std::string* full, int* error) {
  auto fail = [error](DWORD code) {
    if (error) *error = FromWin32(code);
    return false;
  };
  if (path.empty()) return fail(ERROR_INVALID_NAME);
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetFullPathNameW(ToWide(path).c_str(), MAX_PATH, buf, nullptr);
  if (n == 0) return fail(::GetLastError());
  // The limit counts UTF-16 units, as the system does.
  if (n >= kMaxFullPath || n >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  *full = ToNarrow(std::wstring(buf, n));
  return true;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attr = ::GetFileAttributesW(ToWide(path).c_str());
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

std::filesystem::path FileSystemPath(const std::string& path) {
  return std::filesystem::path(ToWide(path));
}

std::string PathText(const std::filesystem::path& path) { return ToNarrow(path.native()); }

}  // namespace TavrinBoard::os
