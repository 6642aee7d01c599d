/*
 * Returns the machine's host name, or an empty string when the call fails.
 */
#include "os/HostName.h"

#include <unistd.h>

namespace TavrinBoard::os {

std::string HostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so the name is terminated even when cut.
  if (gethostname(name, sizeof(name) - 1) != 0) return std::string();
  return std::string(name);
}

}  // namespace TavrinBoard::os
