// Terminal test with isatty(3).
#include "os/Terminal.h"

#include <unistd.h>

namespace TavrinBoard::os {

bool IsTerminal(StdStream stream) {
  return ::isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace TavrinBoard::os
