// Terminal test: a console handle answers GetConsoleMode, a pipe or file does not.
#include "os/Terminal.h"

#include <windows.h>

namespace TavrinBoard::os {

bool IsTerminal(StdStream stream) {
  const HANDLE h =
      ::GetStdHandle(stream == StdStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace TavrinBoard::os
