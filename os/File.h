// Reading a whole file. Does not log.
#pragma once

#include <string>

namespace TavrinBoard::os {

// Reads the regular file at path (UTF-8, os/Path.h) into *content and returns
// true. Anything that is not a regular file (a directory, a FIFO, a device)
// is refused without blocking, as a missing file is. On failure returns
// false, leaves *content empty and stores an error number (os/Error.h) in
// *error when error is not null. Any thread; blocks only on the read itself.
bool ReadFile(const std::string& path, std::string* content, int* error = nullptr);

}  // namespace TavrinBoard::os
