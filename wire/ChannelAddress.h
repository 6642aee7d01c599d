// Channel addresses: "tcp://" host ":" port, or "sock://" and the path of a
// file that holds a tcp address (written by the router when it starts).
// The rules every side of the bus applies alike: the plugin's channels, the
// host's check of its --address, the client tools. Nothing here logs, throws
// or keeps state, so any thread may call it.
#pragma once

#include <string>

namespace TavrinBoard {

enum AddressKind : int { kAddressNone = 0, kAddressTcp = 1, kAddressFile = 2 };

// (kind, first, second): (1, host, port text), (2, path, ""), (0, "", "").
struct ChannelAddress {
  int kind = kAddressNone;
  std::string first;
  std::string second;
};

// The whole text must match a form. Host: exactly 0.0.0.0, or a.b.c.d without
// leading zeros, a in 1..255, b and c in 0..255, d in 1..254. Port: 1..65535
// without leading zeros. The scheme is lower case. A file path has no line
// breaks and may be empty. A text of no form yields kind 0.
ChannelAddress ParseAddress(const std::string& text);

// Why ParseAddress refuses the text, in one line for a person (naming the
// part at fault, control characters escaped, and where one can be guessed
// the address that was meant); "" when it accepts it.
std::string AddressProblem(const std::string& text);

// First whitespace-delimited word of the regular file (opened by its UTF-8
// name, wide on Windows), or "" when the path names no regular file, the
// file holds more than 4 KiB, cannot be read or holds no word. Blocks only
// for the read.
std::string ReadAddressFile(const std::string& path);

}  // namespace TavrinBoard
