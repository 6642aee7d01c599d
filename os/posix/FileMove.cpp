// POSIX file moves: rename(2) replaces its target atomically.
#include "os/FileMove.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace TavrinBoard::os {

bool MoveOver(const std::string& from, const std::string& to, std::string* reason) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  if (reason) *reason = std::strerror(errno);
  return false;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (reason) *reason = std::strerror(errno);
  return false;
}

}  // namespace TavrinBoard::os
