// UTF-8 as the bridge and the fleet check it in outside text (settings,
// topic levels, broker payloads): well-formed sequences only, no overlong
// forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>

namespace dorrit_bridge {

// Length of the UTF-8 sequence at s[i] (i < s.size()), 0 when it is not a
// valid one.
inline size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto c = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = c(i);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((c(i + k) >> 6) != 2) return 0;
  if (n == 2 && b < 0xC2) return 0;                       // overlong
  if (n == 3 && b == 0xE0 && c(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && b == 0xED && c(i + 1) >= 0xA0) return 0;  // surrogates
  if (n == 4 && (b > 0xF4 || (b == 0xF0 && c(i + 1) < 0x90) || (b == 0xF4 && c(i + 1) >= 0x90)))
    return 0;  // overlong, or past U+10FFFF
  return n;
}

// True when all of s is well-formed UTF-8.
inline bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace dorrit_bridge
