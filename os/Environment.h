// Environment variables as UTF-8 texts. Does not log: LogLibrary uses it.
#pragma once

#include <string>

namespace TavrinBoard::os {

// The value of the environment variable name as UTF-8 (read wide on
// Windows), or "" when it is unset. Any thread; does not block.
std::string EnvironmentValue(const char* name);

}  // namespace TavrinBoard::os
