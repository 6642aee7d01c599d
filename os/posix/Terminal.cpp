// Terminal test with isatty(3); colour by the terminal type in TERM.
#include "os/Terminal.h"

#include <cerrno>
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

bool WriteStream(StdStream stream, const char* data, size_t size) {
  const int fd = stream == StdStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace TavrinBoard::os
