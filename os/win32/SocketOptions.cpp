#include "os/SocketOptions.h"

namespace TavrinBoard::os {

bool ReuseListenAddress(std::intptr_t /*nativeSocket*/, int* /*error*/) { return true; }

}  // namespace TavrinBoard::os
