/*
 * Returns the machine's NetBIOS name in the ANSI code page, or an empty string on failure.
 */
#include "os/HostName.h"

#include <windows.h>

namespace TavrinBoard::os {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(name);
  if (!GetComputerNameA(name, &size)) return std::string();
  return std::string(name, size);
}

}  // namespace TavrinBoard::os
