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

// An open handle on the file at path while it is a regular disk file, so that
// the profile function is never handed a pipe or a device (a read from one
// may wait for data that never comes). The handle asks for no data access and
// shares everything, so it keeps no other program from writing, renaming or
// deleting the file.
class RegularFile {
 public:
  explicit RegularFile(const std::wstring& path) {
    if (path.empty()) return;
    handle_ = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    regular_ = ::GetFileType(handle_) == FILE_TYPE_DISK &&
               ::GetFileInformationByHandle(handle_, &info) != FALSE &&
               (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  }
  ~RegularFile() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool Regular() const { return regular_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool regular_ = false;
};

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
  const RegularFile file(widePath);
  if (!file.Regular()) return WideToUtf8(MissingFileAnswer(Utf8ToWide(defaultValue), bufferSize));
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
  const RegularFile file(widePath);
  if (!file.Regular()) return defaultValue;
  return static_cast<int>(::GetPrivateProfileIntW(Utf8ToWide(section).c_str(),
                                                  Utf8ToWide(key).c_str(), defaultValue,
                                                  widePath.c_str()));
}

}  // namespace TavrinBoard::os
