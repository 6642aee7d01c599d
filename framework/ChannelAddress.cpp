#include "framework/ChannelAddress.h"

#include <string_view>

#include <fstream>

namespace TavrinBoard {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without leading zeros ("0" itself allowed), at most
// maxDigits long; its value in *value.
bool ParseNumber(const std::string& text, size_t maxDigits, long* value) {
  if (text.empty() || text.size() > maxDigits) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  long v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ValidHost(const std::string& host) {
  if (host == "0.0.0.0") return true;
  static const long kMin[4] = {1, 0, 0, 1};
  static const long kMax[4] = {255, 255, 255, 254};
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t dot = host.find('.', start);
    if ((part < 3) != (dot != std::string::npos)) return false;
    std::string piece = host.substr(start, part < 3 ? dot - start : std::string::npos);
    long v;
    if (!ParseNumber(piece, 3, &v) || v < kMin[part] || v > kMax[part]) return false;
    start = dot + 1;
  }
  return true;
}

}  // namespace

ChannelAddress ParseAddress(const std::string& text) {
  static constexpr std::string_view kTcp = "tcp://";
  static constexpr std::string_view kSock = "sock://";
  ChannelAddress result;
  if (text.compare(0, kTcp.size(), kTcp) == 0) {
    std::string rest = text.substr(kTcp.size());
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return result;
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    long v;
    if (!ValidHost(host) || !ParseNumber(port, 5, &v) || v < 1 || v > 65535) return result;
    result.kind = kAddressTcp;
    result.first = host;
    result.second = port;
  } else if (text.compare(0, kSock.size(), kSock) == 0) {
    std::string path = text.substr(kSock.size());
    if (path.find_first_of("\r\n") != std::string::npos) return result;
    result.kind = kAddressFile;
    result.first = path;
  }
  return result;
}

std::string ReadAddressFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  if (in) in >> word;
  return word;
}

ChannelAddress ResolveAddressFile(const std::string& path, const StopWait& stop) {
  while (!stop.Stopped()) {
    std::string word = ReadAddressFile(path);
    if (!word.empty()) {
      ChannelAddress address = ParseAddress(word);
      if (address.kind == kAddressTcp) return address;
    }
    if (!stop.Sleep(500)) break;
  }
  return ChannelAddress();
}

}  // namespace TavrinBoard
