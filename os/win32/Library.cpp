/*
 * Loads a DLL, finds its symbols by name and turns Win32 failures into readable text. A Library
 * object owns at most one module handle, which the next load or the destructor gives back. Apart
 * from that class, the module holding this code can keep a reference on itself, and callers can
 * ask whether the process is already shutting down.
 */
#include "os/Library.h"

#include "os/Path.h"

#include <windows.h>

namespace TavrinBoard::os {

namespace {

// "<code>: <system text>" for a Win32 error code.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a LocalAlloc pointer through this argument, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments
  // are passed.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  // System messages usually end in CR LF, which would split the caller's error line.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  std::string result = "error " + std::to_string(code);
  if (!text.empty()) result += ": " + ToNarrow(text);
  return result;
}

}  // namespace

Library::~Library() { Unload(); }

bool Library::Load(const std::string& path, std::string* error) {
  // The old library goes first, so a failed load leaves the object empty and earlier symbols must
  // not be used.
  Unload();
  std::wstring wide = ToWide(path);
  // With a folder in the path, the library's dependencies are looked for in
  // its own folder first (LogLibrary.dll beside the plugin); that search
  // needs the full path.
  const bool hasFolder = path.find_first_of("\\/") != std::string::npos;
  if (hasFolder) {
    wchar_t full[MAX_PATH * 4];
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    // A result of 1040 or more is the size needed, not a path written, so the path then stays as
    // given.
    if (length > 0 && length < MAX_PATH * 4) wide.assign(full, length);
  }
  HMODULE module =
      LoadLibraryExW(wide.c_str(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!module) {
    if (error) *error = ErrorText(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<void*>(module);
  return true;
}

void* Library::Symbol(const char* name, std::string* error) const {
  if (!handle_) {
    if (error) *error = "library not loaded";
    return nullptr;
  }
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (!address && error) *error = ErrorText(GetLastError());
  return reinterpret_cast<void*>(address);
}

void Library::Unload() {
  if (handle_) {
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
    handle_ = nullptr;
  }
}

std::string Library::FileName(const std::string& name) { return name + ".dll"; }

namespace {
HMODULE g_ownModule = nullptr;
}  // namespace

bool HoldOwnModule() {
  if (g_ownModule) return true;
  HMODULE module = nullptr;
  // No UNCHANGED_REFCOUNT flag is passed, so this adds a reference that ReleaseOwnModule gives
  // back; the function's address only identifies the module.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&HoldOwnModule), &module)) {
    return false;
  }
  g_ownModule = module;
  return true;
}

void ReleaseOwnModule() {
  if (!g_ownModule) return;
  FreeLibrary(g_ownModule);
  g_ownModule = nullptr;
}

bool ProcessExiting() {
  // Exported by ntdll since Windows XP; looked up so that no import library
  // is needed.
  using ShutdownInProgressFn = BOOLEAN(WINAPI*)();
  // Looked up once, on the first call; if the export is absent the answer is false.
  static const auto inProgress = reinterpret_cast<ShutdownInProgressFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return inProgress && inProgress() != 0;
}

}  // namespace TavrinBoard::os
