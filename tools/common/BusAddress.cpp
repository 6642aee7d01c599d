#include "tools/common/BusAddress.h"

#include "wire/ChannelAddress.h"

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
    a.port = static_cast<uint16_t>(std::stoul(parsed.second));
  }
  return a;
}

std::string ReadAddressFile(const std::string& path) { return TavrinBoard::ReadAddressFile(path); }

}  // namespace dorrit_bus
