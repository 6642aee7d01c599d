/*
 * Turns on SO_REUSEADDR, which lets a listener bind its port again while old connections sit in
 * TIME_WAIT.
 */
#include "os/SocketOptions.h"

#include <sys/socket.h>

#include <cerrno>

namespace TavrinBoard::os {

bool ReuseListenAddress(std::intptr_t nativeSocket, int* error) {
  const int on = 1;
  if (::setsockopt(static_cast<int>(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0)
    return true;
  if (error) *error = errno;
  return false;
}

}  // namespace TavrinBoard::os
