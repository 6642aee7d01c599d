// INI reads through the Windows profile functions. Names, default and path go
// in as UTF-16 converted from UTF-8, the answer comes back as UTF-8.
#include "os/Profile.h"

#include <windows.h>

#include <string>
#include <vector>

namespace TavrinBoard::os {
namespace {

// UTF-8 (up to its first NUL) as UTF-16; ill-formed bytes become U+FFFD.
std::wstring Utf8ToWide(const std::string& text) {
  const int size = static_cast<int>(std::char_traits<char>::length(text.c_str()));
  if (size == 0) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), size, &out[0], n);
  return out;
}

// UTF-16 as UTF-8. A high surrogate at the end is the first half of a pair
// the buffer cut: it is dropped rather than turned into U+FFFD. Other lone
// surrogates become U+FFFD.
std::string WideToUtf8(std::wstring text) {
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &out[0], n, nullptr, nullptr);
  return out;
}

// True when path names a regular file: something exists there, and it is not
// a directory, a device ("NUL", "COM1", whose full form is "\\.\NUL") or a
// pipe ("\\.\pipe\..."), so the profile function is never handed a file
// whose read may wait for data that never comes. Names and attributes only
// (no handle: under Wine opening the file to ask its type costs about as much
// as the profile read itself).
bool IsRegularFile(const std::wstring& path) {
  if (path.empty()) return false;
  std::vector<wchar_t> full(MAX_PATH + 1, L'\0');
  DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.assign(n + 1, L'\0');
    n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return false;
  if (std::wstring(full.data(), n).compare(0, 4, L"\\\\.\\") == 0) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// The answer for a file that is missing (or not a regular file): the default
// without its trailing spaces (but never its first character), cut to the
// buffer, as the profile function gives it.
std::wstring MissingFileAnswer(std::wstring fallback, size_t bufferSize) {
  size_t end = fallback.size();
  while (end > 1 && fallback[end - 1] == L' ') --end;
  fallback.resize(end < bufferSize - 1 ? end : bufferSize - 1);
  return fallback;
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferSize,
                              const std::string& path) {
  if (bufferSize == 0) return {};
  const std::wstring widePath = Utf8ToWide(path);
  if (!IsRegularFile(widePath)) return WideToUtf8(MissingFileAnswer(Utf8ToWide(defaultValue), bufferSize));
  // A zeroed buffer with one spare character in front: for a value of two
  // quotes and a buffer of one character, Wine's quote removal writes one
  // character before the buffer it is given.
  std::vector<wchar_t> buffer(bufferSize + 2, L'\0');
  ::GetPrivateProfileStringW(Utf8ToWide(section).c_str(), Utf8ToWide(key).c_str(),
                             Utf8ToWide(defaultValue).c_str(), buffer.data() + 1,
                             static_cast<DWORD>(bufferSize), widePath.c_str());
  return WideToUtf8(std::wstring(buffer.data() + 1));
}

int ReadProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path) {
  const std::wstring widePath = Utf8ToWide(path);
  if (!IsRegularFile(widePath)) return defaultValue;
  return static_cast<int>(::GetPrivateProfileIntW(Utf8ToWide(section).c_str(),
                                                  Utf8ToWide(key).c_str(), defaultValue,
                                                  widePath.c_str()));
}

}  // namespace TavrinBoard::os
