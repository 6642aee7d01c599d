// POSIX whole-file read: opened without blocking (a FIFO opens at once), then
// anything that is not a regular file is refused.
#include "os/File.h"

#include "os/posix/Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace TavrinBoard::os {

bool ReadFile(const std::string& path, std::string* content, int* error) {
  content->clear();
  auto fail = [error](int code) {
    if (error) *error = FromErrno(code);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISREG(st.st_mode) ? errno : ENOENT;
    ::close(fd);
    return fail(code);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
  }
  ::close(fd);
  *content = std::move(text);
  return true;
}

}  // namespace TavrinBoard::os
