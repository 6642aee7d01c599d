#include "wire/ChannelAddress.h"

#include "os/File.h"

#include <string_view>

namespace TavrinBoard {

namespace {

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kSock = "sock://";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without leading zeros ("0" itself allowed), at most
// maxDigits long; its value in *value.
bool ParseNumber(const std::string& text, size_t maxDigits, long* value) {
  // The length limit also keeps the sum below from overflowing: callers allow 3 or 5 digits, so at
  // most 99999.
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
    // The first three parts must end at a dot and the last must not: "1.2.3" fails at its third
    // part, "1.2.3.4.5" at its fourth.
    if ((part < 3) != (dot != std::string::npos)) return false;
    std::string piece = host.substr(start, part < 3 ? dot - start : std::string::npos);
    long v;
    if (!ParseNumber(piece, 3, &v) || v < kMin[part] || v > kMax[part]) return false;
    // After the last part dot is npos and this wraps to 0, which is harmless because the loop
    // ends.
    start = dot + 1;
  }
  return true;
}

bool ValidPort(const std::string& port) {
  long v;
  // v is set only when ParseNumber succeeds, so that call has to stay first. Port 0 is refused
  // here.
  return ParseNumber(port, 5, &v) && v >= 1 && v <= 65535;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string text) {
  // Plain ASCII arithmetic, so the result does not depend on the locale.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool HasLetter(const std::string& text) {
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// The text as it may stand in a one-line message: control characters escaped.
std::string Shown(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters.
    // As unsigned they are copied unchanged, which keeps UTF-8 text whole, while byte 0x1b becomes
    // "\x1b".
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ChannelAddress ParseAddress(const std::string& text) {
  ChannelAddress result;
  if (StartsWith(text, kTcp)) {
    std::string rest = text.substr(kTcp.size());
    size_t colon = rest.find(':');
    if (colon == std::string::npos) return result;
    std::string host = rest.substr(0, colon);
    std::string port = rest.substr(colon + 1);
    if (!ValidHost(host) || !ValidPort(port)) return result;
    result.kind = kAddressTcp;
    result.first = host;
    result.second = port;
  } else if (StartsWith(text, kSock)) {
    std::string path = text.substr(kSock.size());
    if (path.find_first_of("\r\n") != std::string::npos) return result;
    result.kind = kAddressFile;
    result.first = path;
  }
  return result;
}

// Returns an empty string for a valid address. Each later test relies on the earlier ones having
// ruled out their cases, so their order matters.
std::string AddressProblem(const std::string& text) {
  if (ParseAddress(text).kind != kAddressNone) return "";
  if (text.empty()) return "the address is empty: give tcp://HOST:PORT or sock://FILE";
  const std::string lower = Lower(text.substr(0, kSock.size()));
  if (!StartsWith(text, kTcp) && !StartsWith(text, kSock)) {
    if (StartsWith(lower, kTcp) || StartsWith(lower, kSock)) {
      return "the scheme must be written in lower case (tcp:// or sock://)";
    }
    return "not an address: give tcp://HOST:PORT (HOST four dotted numbers, such as "
           "127.0.0.1) or sock://FILE (a file holding such an address)";
  }
  // A line break is the one thing ParseAddress refuses after this prefix, so no further test is
  // needed.
  if (StartsWith(text, kSock)) return "the file name of a sock:// address holds a line break";
  const std::string rest = text.substr(kTcp.size());
  const size_t colon = rest.find(':');
  // Without a colon the count is npos, and the whole rest is taken as the host.
  const std::string host = rest.substr(0, colon);
  const std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
  if (!ValidHost(host)) {
    const std::string meant = std::string(kTcp) + "127.0.0.1:" + (ValidPort(port) ? port : "PORT");
    if (host == "localhost" || host == "::1" || host == "[::1]") {
      return "the host must be an IPv4 address, not a name: " + meant;
    }
    if (HasLetter(host)) {
      return "the host \"" + Shown(host) + "\" must be an IPv4 address (names are not looked up), "
             "such as " + meant;
    }
    return "the host \"" + Shown(host) + "\" is not an address taken here: four dotted numbers "
           "without leading zeros (1-255, 0-255, 0-255, 1-254), or 0.0.0.0";
  }
  if (colon == std::string::npos) return "no port: give " + Shown(text) + ":PORT";
  return "the port \"" + Shown(port) + "\" is not a number from 1 to 65535 without leading zeros";
}

std::string ReadAddressFile(const std::string& path) {
  // By the wide name on Windows (a folder named outside the ANSI code page);
  // an address is a short line, a larger file is no address file.
  std::string content;
  // Failure to read and a file of blanks both give an empty string, so the caller cannot tell them
  // apart.
  if (os::ReadRegularFile(path, 4096, &content, nullptr) != os::FileRead::kOk) return "";
  const char* const blanks = " \t\r\n\v\f";
  const size_t begin = content.find_first_not_of(blanks);
  if (begin == std::string::npos) return "";
  // Takes the first run of non-blank characters and ignores what follows. With no blank after it
  // the length is huge, and substr cuts it at the end of the content.
  return content.substr(begin, content.find_first_of(blanks, begin) - begin);
}

}  // namespace TavrinBoard
