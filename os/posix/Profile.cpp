// INI reader with the results of the Windows profile functions (see
// os/Profile.h for the rules). The file is read and scanned afresh on every
// call; nothing is cached, so an edited file takes effect at the next read.
#include "os/Profile.h"

#include "os/Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

namespace TavrinBoard::os {
namespace {

// Reads the whole regular file at path; false when it cannot be opened or
// read (missing, a directory, no permission).
bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  const std::string narrow = ToNarrow(path);
  if (narrow.empty()) return false;
  int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  bytes->clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::wstring DecodeUtf16(const std::string& bytes, size_t start, bool bigEndian) {
  std::wstring out;
  out.reserve((bytes.size() - start) / 2);
  auto unit = [&](size_t i) -> uint32_t {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
  };
  size_t i = start;
  while (i + 1 < bytes.size()) {
    uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

// File bytes to text: a byte order mark chooses UTF-8 or UTF-16; without one
// the text is UTF-8 (the narrow encoding of this target).
std::wstring DecodeFile(const std::string& bytes) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return ToWide(bytes.substr(3));
  }
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    return DecodeUtf16(bytes, 2, false);
  }
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    return DecodeUtf16(bytes, 2, true);
  }
  return ToWide(bytes);
}

// White space as the profile functions see it: the ASCII blanks and ^Z, the
// old end-of-file mark. Other Unicode spaces (no-break space, ideographic
// space) are ordinary characters to them.
bool IsBlank(wchar_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }

// [begin, end) of text without the blanks at either side.
void Trim(const std::wstring& text, size_t* begin, size_t* end) {
  while (*begin < *end && IsBlank(text[*begin])) ++*begin;
  while (*end > *begin && IsBlank(text[*end - 1])) --*end;
}

std::wstring Trimmed(const std::wstring& text) {
  size_t b = 0, e = text.size();
  Trim(text, &b, &e);
  return text.substr(b, e - b);
}

wchar_t FoldAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c; }

// text[begin, end) equals name without regard to ASCII letter case.
bool SameName(const std::wstring& text, size_t begin, size_t end, const std::wstring& name) {
  if (end - begin != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (FoldAscii(text[begin + i]) != FoldAscii(name[i])) return false;
  }
  return true;
}

// The value of key in the first section named section; nullopt when the
// section or the key is missing or the key has no '='.
std::optional<std::wstring> FindValue(const std::wstring& text, const std::wstring& section,
                                      const std::wstring& key) {
  // Lines before the first header belong to the section with the empty name.
  bool inSection = section.empty();
  bool sectionSeen = inSection;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t stop = text.find_first_of(L"\r\n", pos);
    if (stop == std::wstring::npos) stop = text.size();
    size_t b = pos, e = stop;
    pos = stop + 1;
    Trim(text, &b, &e);
    if (b >= e) continue;

    if (text[b] == L'[') {
      size_t close = e - 1;
      while (close > b && text[close] != L']') --close;
      if (close > b) {
        // Only the first section of a name counts: leaving it ends the search.
        if (inSection && sectionSeen) return std::nullopt;
        size_t nb = b + 1, ne = close;
        Trim(text, &nb, &ne);
        inSection = !sectionSeen && SameName(text, nb, ne, section);
        sectionSeen = sectionSeen || inSection;
        continue;
      }
      // No ']' after the '[': an ordinary line.
    }
    if (!inSection) continue;

    size_t eq = text.find(L'=', b);
    if (eq == std::wstring::npos || eq >= e) {
      if (SameName(text, b, e, key)) return std::nullopt;  // a key without a value
      continue;
    }
    size_t kb = b, ke = eq;
    Trim(text, &kb, &ke);
    if (!SameName(text, kb, ke, key)) continue;
    size_t vb = eq + 1, ve = e;
    Trim(text, &vb, &ve);
    std::wstring value = text.substr(vb, ve - vb);
    size_t nul = value.find(L'\0');
    if (nul != std::wstring::npos) value.resize(nul);
    return value;
  }
  return std::nullopt;
}

// Copies value into a buffer of size characters, removing one pair of
// surrounding quotes the way the Windows function does (including its
// off-by-one at exactly size == length after the opening quote).
std::wstring CopyEntry(std::wstring value, size_t size) {
  if (size == 0) return {};
  bool quoted = false;
  if (value.size() > 1 && (value[0] == L'\'' || value[0] == L'"') && value.back() == value[0]) {
    quoted = true;
    value.erase(0, 1);
  }
  std::wstring out = value.substr(0, size - 1);
  if (quoted && size >= value.size() && !out.empty()) out.pop_back();
  return out;
}

// The default as the Windows function takes it: trailing spaces removed,
// but never its first character.
std::wstring StripDefault(const std::wstring& value) {
  size_t end = value.size();
  while (end > 1 && value[end - 1] == L' ') --end;
  return value.substr(0, end);
}

}  // namespace

std::wstring ReadProfileString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue, size_t bufferSize,
                               const std::wstring& path) {
  if (bufferSize == 0) return {};
  const std::wstring fallback = StripDefault(defaultValue);
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    // No file: the default as it is, cut to the buffer.
    return fallback.substr(0, bufferSize - 1);
  }
  const std::wstring text = DecodeFile(bytes);
  std::optional<std::wstring> value = FindValue(text, Trimmed(section), Trimmed(key));
  return CopyEntry(value ? *value : fallback, bufferSize);
}

int ReadProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                   const std::wstring& path) {
  const std::wstring text = ReadProfileString(section, key, L"", 30, path);
  if (text.empty()) return defaultValue;
  size_t i = 0;
  while (i < text.size() && static_cast<uint32_t>(text[i]) <= 0x20) ++i;
  bool minus = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    minus = text[i] == L'-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == L'0') {
    switch (text[i + 1]) {
      case L'b': base = 2; i += 2; break;
      case L'o': base = 8; i += 2; break;
      case L'x': base = 16; i += 2; break;
      default: break;
    }
  }
  uint32_t total = 0;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    uint32_t digit;
    if (c >= L'0' && c <= L'9') digit = static_cast<uint32_t>(c - L'0');
    else if (c >= L'A' && c <= L'Z') digit = static_cast<uint32_t>(c - L'A' + 10);
    else if (c >= L'a' && c <= L'z') digit = static_cast<uint32_t>(c - L'a' + 10);
    else break;
    if (digit >= base) break;
    total = total * base + digit;  // wraps like the Windows function's unsigned value
  }
  if (minus) total = 0u - total;
  return static_cast<int>(total);
}

}  // namespace TavrinBoard::os
