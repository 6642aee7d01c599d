// Router addresses as the client tools take them, by the plugin's own rules
// (wire/ChannelAddress), so a client accepts exactly what a channel
// accepts.
#pragma once

#include <cstdint>
#include <string>

namespace dorrit_bus {

// A router address: "tcp://" host ":" port, or "sock://" and the path of a
// file whose first word is such a TCP address.
enum class AddressKind { Invalid = 0, Tcp = 1, File = 2 };
struct Address {
  AddressKind kind = AddressKind::Invalid;
  std::string host;  // Tcp
  uint16_t port = 0; // Tcp
  std::string path;  // File
};
// Host: 0.0.0.0, or four dotted numbers without leading zeros (1-255,
// 0-255, 0-255, 1-254); port 1-65535 without leading zeros; lower-case scheme.
Address ParseAddress(const std::string& text);
// Why `text` is not a router address, with a corrected form shaped like
// what was given when one is near ("tcp://localhost:8080": "the host is
// four dotted numbers; did you mean tcp://127.0.0.1:8080?"); a general
// hint otherwise. One line; for an address ParseAddress refuses.
std::string AddressHint(const std::string& text);
// The first whitespace-delimited word of the file, or "" when there is none.
std::string ReadAddressFile(const std::string& path);

}  // namespace dorrit_bus
