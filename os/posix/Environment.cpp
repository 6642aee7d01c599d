/*
 * Looks up an environment variable; unset and empty both give an empty string.
 */
#include "os/Environment.h"

#include <cstdlib>

namespace TavrinBoard::os {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace TavrinBoard::os
