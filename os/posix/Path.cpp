// POSIX paths and text: /proc/self/exe, stat, UTF-8 both ways.
// Must not log: LogLibrary itself uses these functions.
#include "os/Path.h"

#include "os/posix/Error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cwchar>
#include <vector>

namespace TavrinBoard::os {

namespace {

// Gives an empty string when the link cannot be read or the path does not fit in 1 MiB.
std::string ReadExecutableLink() {
  // readlink fills the whole buffer when the path may have been cut: grow.
  for (size_t size = PATH_MAX; size <= (1u << 20); size *= 2) {
    std::vector<char> buf(size);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return {};
    // readlink writes no terminating NUL, so the length comes from n.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string ExecutablePath() {
  // The override is looked up on each call, ahead of the cached link, so it takes effect even when
  // set late. An empty value counts as unset.
  if (const char* forced = std::getenv("DORRIT_EXE_PATH"); forced && *forced) return forced;
  // The process's executable does not change: the link is read once.
  static const std::string path = ReadExecutableLink();
  return path;
}

std::wstring ExecutablePathW() { return ToWide(ExecutablePath()); }

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool PathExists(const std::wstring& path) { return PathExists(ToNarrow(path)); }

char Separator() { return '/'; }

// Decodes UTF-8 into one wchar_t per code point and never fails: ill-formed input becomes U+FFFD.
// For E2 82 AC the lead gives 0x2, the next byte 0x82 and the last 0x20AC.
std::wstring ToWide(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
    else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
    else { out.push_back(L'\xFFFD'); ++i; continue; }
    // A sequence cut off by the end of the text gives one U+FFFD for all that is left.
    if (i + len > s.size()) { out.push_back(L'\xFFFD'); break; }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is skipped, so the byte that broke the sequence is read again as a start:
    // C3 41 gives U+FFFD and then "A".
    if (!ok) { out.push_back(L'\xFFFD'); ++i; continue; }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMinimum is indexed by sequence length: C0 80 decodes to 0, below the 0x80 that two bytes
    // need, and is replaced as a whole.
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

// The reverse of ToWide: 0x20AC becomes E2 82 AC. Values that are not valid code points are
// replaced first, so the result is well-formed UTF-8.
std::string ToNarrow(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Works on the text alone: the path need not exist and symbolic links are not resolved, so
// "link/.." simply drops "link". With the working directory /a/b, "../c//./d" gives /a/c/d. *full
// is set only on success.
bool FullPath(const std::string& path, std::string* full, int* error) {
  auto fail = [error](int code) {
    if (error) *error = code;
    return false;
  };
  if (path.empty()) return fail(FromErrno(ENOENT));
  std::string joined;
  if (path[0] == '/') {
    joined = path;
  } else {
    std::vector<char> cwd(PATH_MAX);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      // ERANGE means only that the buffer is too small; other errors are final.
      if (errno != ERANGE) return fail(FromErrno(errno));
      cwd.resize(cwd.size() * 2);
    }
    joined = std::string(cwd.data()) + "/" + path;
  }
  // Lexical normalisation: "." dropped, ".." removes the component before it
  // (and stays at the root), repeated separators collapse.
  std::vector<std::string> parts;
  size_t i = 0;
  // After a trailing separator i equals the size; substr then gives an empty part, which is
  // skipped.
  while (i <= joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  // With no components left, as for "/" or "/..", the result is the root.
  if (out.empty()) out = "/";
  // The longest path accepted has kMaxFullPath - 1 bytes.
  if (out.size() >= kMaxFullPath) return fail(FromErrno(ENAMETOOLONG));
  *full = std::move(out);
  return true;
}

// True for anything but a directory, so also for a FIFO or a device, unlike IsRegularFile.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Cuts at the last separator, which the directory keeps only when it is the root: "/a/b" gives
// "/a" and "b", "/a" gives "/" and "a". Without a separator the directory is empty.
void SplitPath(const std::string& full, std::string* directory, std::string* name) {
  size_t pos = full.rfind('/');
  if (pos == std::string::npos) {
    directory->clear();
    *name = full;
    return;
  }
  *directory = full.substr(0, pos == 0 ? 1 : pos);
  *name = full.substr(pos + 1);
}

// Names that differ only in letter case count as different here.
bool NamesFoldCase() { return false; }

std::filesystem::path FileSystemPath(const std::string& path) { return std::filesystem::path(path); }

std::string PathText(const std::filesystem::path& path) { return path.native(); }

}  // namespace TavrinBoard::os
