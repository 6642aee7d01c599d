/*
 * Parses router addresses for the client tools and explains the ones that are refused.
 * ParseAddress converts the result of the TavrinBoard parser and adds no rules of its own.
 * AddressHint repairs a refused text step by step, then puts the result through ParseAddress
 * before suggesting it, so a suggestion is one the parser accepts.
 */
#include "tools/common/BusAddress.h"

#include "wire/ChannelAddress.h"

#include <sstream>

namespace dorrit_bus {

Address ParseAddress(const std::string& text) {
  Address a;
  const TavrinBoard::ChannelAddress parsed = TavrinBoard::ParseAddress(text);
  if (parsed.kind == TavrinBoard::kAddressFile) {
    a.kind = AddressKind::File;
    a.path = parsed.first;
  } else if (parsed.kind == TavrinBoard::kAddressTcp) {
    a.kind = AddressKind::Tcp;
    a.host = parsed.first;
    // Relies on the parser having let through only a number that fits a port: stoul throws on
    // anything but digits, and the cast would cut a larger value.
    a.port = static_cast<uint16_t>(std::stoul(parsed.second));
  }
  return a;
}

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A run of digits without its leading zeros ("0" stays).
std::string NoLeadingZeros(const std::string& digits) {
  const size_t first = digits.find_first_not_of('0');
  // "007" becomes "7" and "000" becomes "0".
  return first == std::string::npos ? "0" : digits.substr(first);
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string AddressHint(const std::string& given) {
  const std::string general = " (tcp://127.0.0.1:PORT or sock://PATH)";
  std::string text = given;
  std::string why;
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  if (first == std::string::npos) return "the address is empty" + general;
  if (first != 0 || last + 1 != text.size()) {
    text = text.substr(first, last - first + 1);
    why = "white space around the address";
  }
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) {
    if (text.find(':') == std::string::npos) return "no scheme" + general;
    text = "tcp://" + text;
    if (why.empty()) why = "no scheme";
  } else if (Lower(text.substr(0, scheme)) != text.substr(0, scheme)) {
    text = Lower(text.substr(0, scheme)) + text.substr(scheme);
    if (why.empty()) why = "the scheme is written in lower case";
  }
  if (text.compare(0, 7, "sock://") == 0) {
    if (ParseAddress(text).kind != AddressKind::Invalid)
      return why + "; did you mean " + text + "?";
    return "sock:// takes the path of an address file" + general;
  }
  if (text.compare(0, 6, "tcp://") != 0) return "the scheme is tcp:// or sock://" + general;
  const std::string rest = text.substr(6);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return "no port after the host" + general;
  std::string host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (Lower(host) == "localhost") {
    host = "127.0.0.1";
    if (why.empty()) why = "the host is four dotted numbers";
  } else {
    // Leading zeros in the host's numbers.
    std::string fixed, part;
    bool numeric = true;
    std::istringstream parts(host);
    while (std::getline(parts, part, '.')) {
      numeric = numeric && AllDigits(part);
      fixed += (fixed.empty() ? "" : ".") + (AllDigits(part) ? NoLeadingZeros(part) : part);
    }
    if (numeric && fixed != host) {
      host = fixed;
      if (why.empty()) why = "no leading zeros in the host's numbers";
    }
    if (!numeric && why.empty()) why = "the host is four dotted numbers, such as 127.0.0.1";
  }
  if (!AllDigits(port)) return "the port is a number from 1 to 65535" + general;
  if (NoLeadingZeros(port) != port) {
    port = NoLeadingZeros(port);
    if (why.empty()) why = "no leading zeros in the port";
  }
  // Zeros were stripped above, so "000" ends here too.
  if (port == "0") return "port 0 is no router's port: the router prints the port it picked";
  // The length is checked first, so stoul never sees a number too large for it.
  if (port.size() > 5 || std::stoul(port) > 65535) return "the port is a number from 1 to 65535";
  const std::string candidate = "tcp://" + host + ":" + port;
  // Parsing the candidate catches what was not checked above, such as a host number over 255 or a
  // wrong count of parts; those get the general hint.
  if (ParseAddress(candidate).kind == AddressKind::Tcp && candidate != given)
    return (why.empty() ? std::string("not an address the plugin takes") : why) + "; did you mean " +
           candidate + "?";
  return (why.empty() ? std::string("not an address the plugin takes") : why) + general;
}

std::string ReadAddressFile(const std::string& path) { return TavrinBoard::ReadAddressFile(path); }

}  // namespace dorrit_bus
