#include "wire/Frame.h"

#include <cstdio>

namespace TavrinBoard::wire {

std::string MakeFrame(const std::string& payload) {
  std::string frame;
  // Room for two line feeds and ten digits; the payload "{}" becomes "\n2\n{}".
  frame.reserve(payload.size() + 12);
  frame += '\n';
  frame += std::to_string(payload.size());
  frame += '\n';
  frame += payload;
  return frame;
}

void AppendFrame(const std::string& payload, std::string* out) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%zu", payload.size());
  out->push_back('\n');
  out->append(digits, static_cast<size_t>(n));
  out->push_back('\n');
  out->append(payload);
}

std::string Printable(const std::string& bytes, size_t max_bytes) {
  std::string out;
  const size_t n = bytes.size() < max_bytes ? bytes.size() : max_bytes;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Doubled so that a backslash in the data cannot be mistaken for an escape.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // The limit counts input bytes; escapes can make the output four times longer.
  if (bytes.size() > n) out += "...";
  return out;
}

}  // namespace TavrinBoard::wire
