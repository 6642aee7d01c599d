// The channels' side of channel addresses: waiting for an address file. The
// address rules themselves are wire/ChannelAddress, shared by every side of
// the bus.
#pragma once

#include "framework/StopWait.h"
#include "wire/ChannelAddress.h"

namespace TavrinBoard {

// Reads the file every 500 ms until it holds a tcp address and returns it,
// or returns kind 0 once stop is set (as soon as stop.Sleep ends). Blocks
// the calling thread (a channel's connection thread) meanwhile.
ChannelAddress ResolveAddressFile(const std::string& path, const StopWait& stop);

}  // namespace TavrinBoard
