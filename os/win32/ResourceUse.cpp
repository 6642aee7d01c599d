#include "os/ResourceUse.h"

namespace TavrinBoard::os {

// Sockets are no descriptors of the C library here: memory bounds them.
size_t RaiseOpenFileLimit() { return 0; }

}  // namespace TavrinBoard::os
