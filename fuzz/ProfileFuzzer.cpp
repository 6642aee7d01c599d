// The INI reader (our own on POSIX). Two shapes of input, chosen by the first
// byte:
// - any file: the rest after a section name, a key, a default and a buffer
//   size is the file; the value read must fit the buffer and hold no line
//   break or NUL;
// - a file made from the input's section, key and value, with clean names
//   and other lines around it: the value must be read back, with the names
//   asked in another letter case and with blanks around them.
#include "FuzzSupport.h"

#include "os/Path.h"
#include "os/Profile.h"

#include <cctype>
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

std::wstring Swapped(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
  }
  return os::ToWide(" " + out + "\t");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (dorrit_fuzz::QuietLogs(), true);
  (void)quiet;
  static const std::string path = dorrit_fuzz::ScratchPath("Fuzz.ini");
  static const std::wstring wpath = os::ToWide(path);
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
    const std::wstring value =
        os::ReadProfileString(os::ToWide(section), os::ToWide(key), os::ToWide(fallback), bufferSize, wpath);
    FUZZ_CHECK(bufferSize == 0 ? value.empty() : value.size() <= bufferSize - 1, "value longer than the buffer");
    FUZZ_CHECK(value.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos,
               "line break or NUL in a value");
    (void)os::ReadProfileInt(os::ToWide(section), os::ToWide(key), static_cast<int>(bufferSize), wpath);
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
  const std::wstring read = os::ReadProfileString(Swapped(s), Swapped(k), L"default", v.size() + 2, wpath);
  FUZZ_CHECK(read == os::ToWide(v), "read [" + os::ToNarrow(read) + "] from: " + file);
  return 0;
}
