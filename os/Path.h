// Process image path, path forms and tests, and text conversions. None of
// these log: LogLibrary itself uses them.
//
// Inside the program a path is a UTF-8 std::string on every target; on
// Windows each call converts it to UTF-16 for the system's wide functions
// (and results back), so a folder named with letters outside the ANSI code
// page works as any other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace TavrinBoard::os {

// Full path of the process's executable (the host program, not a library),
// in the native separator form, UTF-8 (ExecutablePathW: UTF-16 on Windows).
// Empty on failure. When the environment
// variable DORRIT_EXE_PATH is set and not empty, its value is returned instead
// (tests use it to place the executable, and so the "conf" folder, elsewhere).
// The system is asked once per process (/proc/self/exe, GetModuleFileNameW).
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

// Limit of a full path, kept on every target so that both behave alike: a
// path whose full form would have this many characters or more is refused.
constexpr size_t kMaxFullPath = 260;

// Makes path absolute against the process's current working directory and
// normalises it (no "." or ".." components; Windows separators become '\\').
// An absolute path keeps pointing where it points. The file need not exist.
// On success stores the result in *full and returns true. On failure (the
// working directory cannot be read, or the full path would reach
// kMaxFullPath characters) returns false, leaves *full unchanged and stores
// an error number (os/Error.h) in *error when error is not null. Any thread;
// does not block beyond reading the working directory.
bool FullPath(const std::string& path, std::string* full, int* error);

// True when a file that is not a directory exists at path. Any thread.
bool FileExists(const std::string& path);

// Splits a full path at its last separator into the directory and the file
// name. A directory that is a root keeps its separator ("C:\", "/"). Without
// a separator the directory is empty and the name is the whole text.
void SplitPath(const std::string& full, std::string* directory, std::string* name);

// True when the file system folds the case of file names (Windows): the
// engine then compares names without regard to ASCII case. False on POSIX,
// where "a.lua" and "A.lua" are two files.
bool NamesFoldCase();

// The UTF-8 path as a std::filesystem::path that names the same file (made
// from its UTF-16 form on Windows, so the standard streams and file calls use
// the wide system functions; the bytes as they are elsewhere), and back.
// Unlike std::filesystem::u8path, neither throws on text that is not valid
// UTF-8: such bytes become U+FFFD. Any thread; no system call.
std::filesystem::path FileSystemPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

// UTF-8 <-> wide text (UTF-16 on Windows, UTF-32 elsewhere). Invalid
// sequences become U+FFFD; never fails.
std::wstring ToWide(const std::string& narrow);
std::string ToNarrow(const std::wstring& wide);

}  // namespace TavrinBoard::os
