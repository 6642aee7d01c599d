// POSIX whole-file reads: stat before opening, a non-blocking open (a FIFO
// opens at once instead of waiting for a writer), fstat on what was opened.
#include "os/File.h"

#include "os/posix/Error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace TavrinBoard::os {

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// *content is written only with kOk and *error only with kFailed. The limit is inclusive: a file
// of exactly limit bytes is read. Anything that is not a regular file counts as kMissing.
FileRead ReadRegularFile(const std::string& path, size_t limit, std::string* content, int* error) {
  if (!IsRegularFile(path)) return FileRead::kMissing;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // The file can vanish between the stat and the open; that is still a missing file, not a
    // failure.
    if (errno == ENOENT || errno == ENOTDIR) return FileRead::kMissing;
    if (error) *error = FromErrno(errno);
    return FileRead::kFailed;
  }
  // Closes the descriptor on each return path below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (error) *error = FromErrno(errno);
    return FileRead::kFailed;
  }
  // The path may have been replaced since the first check, so the type is tested again on the
  // descriptor itself.
  if (!S_ISREG(st.st_mode)) return FileRead::kMissing;
  if (static_cast<unsigned long long>(st.st_size) > limit) return FileRead::kTooLarge;

  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // Reading goes on to the end of the file; st_size only sizes the reservation and allows the
    // early refusal.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = FromErrno(errno);
      return FileRead::kFailed;
    }
    if (text.size() + static_cast<size_t>(n) > limit) return FileRead::kTooLarge;  // grew meanwhile
    text.append(chunk, static_cast<size_t>(n));
  }
  *content = std::move(text);
  return FileRead::kOk;
}

}  // namespace TavrinBoard::os
