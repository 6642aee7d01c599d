// Options of TCP sockets that differ between the systems.
//
// ReuseListenAddress(socket): prepares an open, not yet bound TCP socket so
// that a listener can bind a port whose earlier connections still linger
// (TIME_WAIT) while a second listener on the same port is still refused.
// POSIX: SO_REUSEADDR, which never lets two listeners share a port. Windows:
// nothing (there SO_REUSEADDR would let another socket take the port, and a
// listener binds past lingering connections without it). True when the
// socket is ready; false with the system's error number in *error (the
// caller may bind anyway). Any thread; never blocks.
#pragma once

#include <cstdint>

namespace TavrinBoard::os {

bool ReuseListenAddress(std::intptr_t nativeSocket, int* error);

}  // namespace TavrinBoard::os
