// The INI reader (our own on POSIX). Two shapes of input, chosen by the first
// byte:
// - any file: the rest after a section name, a key, a default and a buffer
//   size is the file; the value read must fit the buffer (in UTF-16 units),
//   be well-formed UTF-8 and hold no line break or NUL;
// - a file made from the input's section, key and value, with clean names
//   and other lines around it: the value must be read back, with the names
//   asked in another letter case and with blanks around them.
#include "FuzzSupport.h"

#include "os/Profile.h"

#include <cctype>
#include <cstdint>
#include <string>

using namespace TavrinBoard;

namespace {

// Keeps the printable ASCII characters that have no meaning to the format
// in a name or a value, and no blanks at the ends.
std::string Clean(const std::string& s, bool isValue) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) continue;
    if (c == '[' || c == ']' || c == '=' || c == '"' || c == '\'') continue;
    if (!isValue && c == ' ') continue;
    out += c;
  }
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string Swapped(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
  }
  return " " + out + "\t";
}

// The UTF-16 length of well-formed UTF-8 text: one unit a character, two for
// a four-byte one (each lead byte counts one, a four-byte lead one more).
size_t Utf16Units(const std::string& s) {
  size_t units = 0;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80) ++units;
    if (u >= 0xF0) ++units;
  }
  return units;
}

// True when s is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF), as the reader promises its answers are.
bool WellFormed(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (dorrit_fuzz::QuietLogs(), true);
  (void)quiet;
  static const std::string path = dorrit_fuzz::ScratchPath("Fuzz.ini");
  dorrit_fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  const std::string section = in.Text(32);
  const std::string key = in.Text(32);

  if (mode & 1) {
    std::string fallback = in.Text(32);  // a default has no line breaks either
    for (char& c : fallback) {
      if (c == '\r' || c == '\n' || c == '\0') c = '_';
    }
    const size_t bufferSize = in.Byte();
    FUZZ_CHECK(dorrit_fuzz::WriteFile(path, in.Rest()), "scratch file not written");
    const std::string value = os::ReadProfileString(section, key, fallback, bufferSize, path);
    FUZZ_CHECK(bufferSize == 0 ? value.empty() : Utf16Units(value) <= bufferSize - 1,
               "value longer than the buffer");
    FUZZ_CHECK(WellFormed(value), "value not well-formed UTF-8");
    FUZZ_CHECK(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
               "line break or NUL in a value");
    (void)os::ReadProfileInt(section, key, static_cast<int>(bufferSize), path);
    return 0;
  }

  // A named section: the empty name also names the lines before the first
  // section, which are searched first.
  const std::string s = Clean(section, false) + "s";
  const std::string k = Clean(key, false);
  const std::string v = Clean(in.Text(), true);
  if (k.empty()) return 0;
  const std::string before = Clean(in.Text(64), false) + "x";  // a section before the one asked
  std::string lower = before, asked = s;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : asked) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == asked) return 0;
  const std::string file = "[" + before + "]\r\n" + k + "=other\n[" + s + "]junk\n  " + k +
                           " \t= " + v + " \r\n" + k + "=second\n[" + s + "]\n" + k + "=third\n";
  FUZZ_CHECK(dorrit_fuzz::WriteFile(path, file), "scratch file not written");
  const std::string read = os::ReadProfileString(Swapped(s), Swapped(k), "default", v.size() + 2, path);
  FUZZ_CHECK(read == v, "read [" + read + "] from: " + file);
  return 0;
}
