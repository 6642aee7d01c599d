// Process image path, path tests and text conversions.
#pragma once

#include <string>

namespace TavrinBoard::os {

// Full path of the process's executable (the host program, not a library),
// in the native separator form. Empty on failure. When the environment
// variable DORRIT_EXE_PATH is set and not empty, its value is returned instead
// (tests use it to place the executable, and so the "conf" folder, elsewhere).
// Any thread; does not block.
std::string ExecutablePath();
std::wstring ExecutablePathW();

// Directory part of a path (everything before the last '/' or '\\'), or ""
// when there is none.
std::string DirectoryOf(const std::string& path);
std::wstring DirectoryOf(const std::wstring& path);

// True when something exists at path (file or directory). Any thread.
bool PathExists(const std::string& path);
bool PathExists(const std::wstring& path);

// The native separator: '\\' on Windows, '/' elsewhere.
char Separator();
wchar_t SeparatorW();

// Narrow (system ANSI code page on Windows, UTF-8 elsewhere) <-> wide text.
// Invalid sequences are replaced; never fails.
std::wstring ToWide(const std::string& narrow);
std::string ToNarrow(const std::wstring& wide);

}  // namespace TavrinBoard::os
