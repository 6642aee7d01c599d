// Terminal test with isatty(3); colour by the terminal type in TERM.
#include "os/Terminal.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace TavrinBoard::os {

bool IsTerminal(StdStream stream) {
  return ::isatty(stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool ShowsColour(StdStream stream) {
  if (!IsTerminal(stream)) return false;
  const char* term = std::getenv("TERM");
  return term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace TavrinBoard::os
