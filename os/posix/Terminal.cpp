// Terminal test on POSIX: isatty(2).
#include "os/Terminal.h"

#include <unistd.h>

namespace TavrinBoard::os {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace TavrinBoard::os
