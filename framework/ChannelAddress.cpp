/*
 * Polls an address file until it gives a TCP address or the stop is set.
 */
#include "framework/ChannelAddress.h"

namespace TavrinBoard {

ChannelAddress ResolveAddressFile(const std::string& path, const StopWait& stop) {
  while (!stop.Stopped()) {
    std::string word = ReadAddressFile(path);
    if (!word.empty()) {
      // Another kind of address is retried like an empty file.
      ChannelAddress address = ParseAddress(word);
      if (address.kind == kAddressTcp) return address;
    }
    if (!stop.Sleep(500)) break;
  }
  return ChannelAddress();
}

}  // namespace TavrinBoard
