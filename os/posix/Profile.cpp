// INI reader with the results of the Windows profile functions (see
// os/Profile.h for the rules). The file is read and scanned afresh on every
// call; nothing is cached, so an edited file takes effect at the next read.
//
// One read of the file into a buffer on the stack (the heap only for a file
// larger than it); the scan works on that buffer in place (UTF-8 bytes:
// every character the format gives a meaning to is ASCII), and only the
// answer is copied out.
#include "os/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace TavrinBoard::os {
namespace {

// The first read of a file goes into a buffer of this size on the reader's
// stack: the settings files are far smaller, so reading one takes no heap.
constexpr size_t kStackRead = 8192;

// Reads the whole file at path when it is a regular file: *bytes views the
// bytes, in stack (kStackRead bytes) when they fit there, else in *heap.
// False when it cannot be opened or read, or is anything else (a directory,
// a FIFO, a device). The open does not wait for a FIFO's writer or a device.
//
// Reads are positional, from offset 0, so most files are settled by the
// open and one read: a FIFO, a pipe, a socket or a terminal refuses a
// positional read (ESPIPE) before any of its data is taken, a directory
// refuses every read, and a regular file that fits the buffer comes whole
// in that read (less than asked: its end). Only a read that gives nothing or
// fills the buffer (an empty or a large file, or a device such as /dev/zero)
// asks fstat on the opened descriptor, which refuses anything but a regular
// file; then the reading goes on until a read gives nothing.
bool ReadRegularFile(const char* path, char* stack, std::string* heap, std::string_view* bytes) {
  if (!*path) return false;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ssize_t n;
  do n = ::pread(fd, stack, kStackRead, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  if (n > 0 && static_cast<size_t>(n) < kStackRead) {
    *bytes = std::string_view(stack, static_cast<size_t>(n));
    return true;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (n == 0) {
    *bytes = std::string_view();
    return true;
  }
  // Larger than the stack buffer: on in the heap, one byte past the size
  // the file reports, so the read that reaches its end is a short one.
  size_t have = kStackRead;
  heap->assign(stack, have);
  const size_t size = static_cast<size_t>(st.st_size);
  heap->resize(size >= have ? size + 1 : have * 2);
  for (;;) {
    if (have == heap->size()) heap->resize(heap->size() * 2);
    const size_t want = heap->size() - have;
    n = ::pread(fd, &(*heap)[have], want, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    have += static_cast<size_t>(n);
    if (n == 0) break;
  }
  heap->resize(have);
  *bytes = *heap;
  return true;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the well-formed UTF-8 character at text[i], or 0 when the
// bytes there are not one; *bad is then the number of bytes that one U+FFFD
// replaces (the lead and the continuation bytes that followed it, or the
// whole sequence when it decodes to an overlong form, a surrogate or a value
// past U+10FFFF).
size_t CharAt(std::string_view text, size_t i, size_t* bad) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t cp;
  if ((c >> 5) == 0x6) { len = 2; cp = c & 0x1F; }
  else if ((c >> 4) == 0xE) { len = 3; cp = c & 0x0F; }
  else if ((c >> 3) == 0x1E) { len = 4; cp = c & 0x07; }
  else { *bad = 1; return 0; }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) {
      *bad = k;
      return 0;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *bad = len;
    return 0;
  }
  return len;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0, bad = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) { ++i; continue; }
    const size_t len = CharAt(text, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// text with every ill-formed sequence replaced by U+FFFD.
std::string SanitizedUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0, bad = 0;
  while (i < text.size()) {
    const size_t len = CharAt(text, i, &bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
  return out;
}

// UTF-16 text (after its byte order mark) as UTF-8; a lone surrogate becomes
// U+FFFD, an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> uint32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? (uint32_t(b0) << 8 | b1) : (uint32_t(b1) << 8 | b0);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      const uint32_t low = unit(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), &out);
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(u, &out);
  }
  return out;
}

// The file's text as well-formed UTF-8: a byte order mark chooses UTF-8 or
// UTF-16; without one the text is UTF-8 (the narrow encoding of this target).
// A view into bytes when they are already that (the usual case), else into
// *owned.
std::string_view FileText(std::string_view bytes, std::string* owned) {
  std::string_view text(bytes);
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    *owned = Utf16ToUtf8(text.substr(2), false);
    return *owned;
  }
  if (text.size() >= 2 && text[0] == '\xFE' && text[1] == '\xFF') {
    *owned = Utf16ToUtf8(text.substr(2), true);
    return *owned;
  }
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  if (IsValidUtf8(text)) return text;
  *owned = SanitizedUtf8(text);
  return *owned;
}

// A caller's text up to its first NUL (where the Windows function sees it
// end), as well-formed UTF-8: a view of it, or of *owned.
std::string_view CallerText(const std::string& text, std::string* owned) {
  std::string_view view(text.c_str());
  if (IsValidUtf8(view)) return view;
  *owned = SanitizedUtf8(view);
  return *owned;
}

// White space as the profile functions see it: the ASCII blanks and ^Z, the
// old end-of-file mark. Other Unicode spaces (no-break space, ideographic
// space) are ordinary characters to them.
bool IsBlank(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x1A; }

std::string_view Trimmed(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The names are equal without regard to ASCII letter case (bytes of other
// characters are never ASCII letters in UTF-8, so they must match exactly).
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// The value of key in the first section named section, up to an embedded NUL;
// false when the section or the key is missing or the key has no '='. The
// names are trimmed already.
bool FindValue(std::string_view text, std::string_view section, std::string_view key,
               std::string_view* value) {
  // Lines before the first header belong to the section with the empty name.
  bool inSection = section.empty();
  bool sectionSeen = inSection;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
    const std::string_view line = Trimmed(std::string_view(p, static_cast<size_t>(stop - p)));
    p = stop + 1;
    if (line.empty()) continue;

    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        // Only the first section of a name counts: leaving it ends the search.
        if (inSection && sectionSeen) return false;
        inSection = !sectionSeen && SameName(Trimmed(line.substr(1, close - 1)), section);
        sectionSeen = sectionSeen || inSection;
        continue;
      }
      // No ']' after the '[': an ordinary line.
    }
    if (!inSection) continue;

    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (SameName(line, key)) return false;  // a key without a value
      continue;
    }
    if (!SameName(Trimmed(line.substr(0, eq)), key)) continue;
    std::string_view v = Trimmed(line.substr(eq + 1));
    const size_t nul = v.find('\0');
    if (nul != std::string_view::npos) v = v.substr(0, nul);
    *value = v;
    return true;
  }
  return false;
}

// Copies text (well-formed UTF-8) into a buffer of size UTF-16 units, as the
// Windows function does: with removeQuotes, one pair of surrounding quotes is
// removed (with its off-by-one at exactly size == units after the opening
// quote, where the last unit copied is dropped); the copy holds at most
// size - 1 units. A character whose second unit does not fit leaves its first
// unit, a lone high surrogate, at the end of the Windows buffer: that half is
// dropped here, as the Windows side drops it before its conversion to UTF-8.
std::string CopyEntry(std::string_view text, bool removeQuotes, size_t size) {
  if (size == 0) return {};
  bool quoted = false;
  if (removeQuotes && text.size() > 1 && (text[0] == '\'' || text[0] == '"') &&
      text.back() == text[0]) {
    quoted = true;
    text.remove_prefix(1);
  }
  const size_t limit = size - 1;
  size_t units = 0;         // units of the whole text
  size_t copied = 0;        // units copied
  size_t end = 0;           // bytes copied (whole characters)
  size_t lastStart = 0;     // where the last whole character copied starts
  bool half = false;        // a lone high surrogate ends the copy
  bool full = false;
  size_t bad = 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = CharAt(text, i, &bad);
    if (len == 0) len = bad;  // not reached: the text is well-formed
    const size_t w = len == 4 ? 2 : 1;
    if (!full) {
      if (copied + w <= limit) {
        copied += w;
        lastStart = i;
        end = i + len;
      } else {
        half = w == 2 && copied + 1 == limit;
        full = true;
      }
    }
    units += w;
    i += len;
  }
  if (quoted && size >= units) {
    // The Windows function drops the last unit copied: a lone high surrogate,
    // or the last character (its low surrogate leaves the high one, dropped).
    if (half) half = false;
    else end = lastStart;
  }
  return std::string(text.substr(0, end));
}

// The default as the Windows function takes it: trailing spaces removed,
// but never its first character.
std::string_view StripDefault(std::string_view value) {
  size_t end = value.size();
  while (end > 1 && value[end - 1] == ' ') --end;
  return value.substr(0, end);
}

}  // namespace

std::string ReadProfileString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, size_t bufferSize,
                              const std::string& path) {
  if (bufferSize == 0) return {};
  std::string ownedDefault;
  const std::string_view fallback = StripDefault(CallerText(defaultValue, &ownedDefault));
  char stack[kStackRead];
  std::string heap;
  std::string_view bytes;
  // The path ends at its first NUL, as the Windows function sees it.
  if (!ReadRegularFile(path.c_str(), stack, &heap, &bytes)) {
    // No file: the default as it is, cut to the buffer.
    return CopyEntry(fallback, false, bufferSize);
  }
  std::string ownedText, ownedSection, ownedKey;
  const std::string_view text = FileText(bytes, &ownedText);
  std::string_view value;
  if (!FindValue(text, Trimmed(CallerText(section, &ownedSection)),
                 Trimmed(CallerText(key, &ownedKey)), &value)) {
    value = fallback;
  }
  return CopyEntry(value, true, bufferSize);
}

int ReadProfileInt(const std::string& section, const std::string& key, int defaultValue,
                   const std::string& path) {
  const std::string text = ReadProfileString(section, key, "", 30, path);
  if (text.empty()) return defaultValue;
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  bool minus = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    minus = text[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < text.size() && text[i] == '0') {
    switch (text[i + 1]) {
      case 'b': base = 2; i += 2; break;
      case 'o': base = 8; i += 2; break;
      case 'x': base = 16; i += 2; break;
      default: break;
    }
  }
  uint32_t total = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'Z') digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'z') digit = static_cast<uint32_t>(c - 'a' + 10);
    else break;
    if (digit >= base) break;
    total = total * base + digit;  // wraps like the Windows function's unsigned value
  }
  if (minus) total = 0u - total;
  return static_cast<int>(total);
}

}  // namespace TavrinBoard::os
