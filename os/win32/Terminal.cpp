// Terminal test on Windows: a character device that is a console (the null
// device is a character device too, but has no console mode).
#include "os/Terminal.h"

#include <windows.h>

namespace TavrinBoard::os {

bool StderrIsTerminal() {
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(h) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  return ::GetConsoleMode(h, &mode) != 0;
}

}  // namespace TavrinBoard::os
