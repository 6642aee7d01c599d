// POSIX file privacy: the permission bits of the file itself (stat, so a
// symbolic link is judged by what it points to).
#include "os/FilePrivacy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TavrinBoard::os {

FilePrivacy FilePrivacyOf(const std::string& path, std::string* detail) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (detail) *detail = std::strerror(errno);
    return FilePrivacy::kUnknown;
  }
  char mode[16];
  std::snprintf(mode, sizeof(mode), "mode %04o", static_cast<unsigned>(st.st_mode & 07777));
  if (detail) *detail = mode;
  return (st.st_mode & 077) ? FilePrivacy::kShared : FilePrivacy::kPrivate;
}

bool MakeFilePrivate(const std::string& path, std::string* error) {
  if (::chmod(path.c_str(), 0600) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

}  // namespace TavrinBoard::os
