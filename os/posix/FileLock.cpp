// POSIX file lock: flock(LOCK_EX | LOCK_NB) on a descriptor of its own. An
// flock belongs to the open file, so two FileLocks of one process conflict
// as two processes do, and the kernel drops it when the last descriptor
// closes (the process's end included). O_CLOEXEC keeps started programs
// from inheriting it.
#include "os/FileLock.h"

#include "os/posix/Error.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace TavrinBoard::os {

FileLock::~FileLock() { Release(); }

LockTake FileLock::Take(const std::string& path, int* error) {
  Release();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (error) *error = FromErrno(errno);
    return LockTake::kFailed;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int saved = errno;
    ::close(fd);
    if (saved == EWOULDBLOCK || saved == EAGAIN) return LockTake::kHeld;
    if (error) *error = FromErrno(saved);
    return LockTake::kFailed;
  }
  handle_ = fd;
  // The note is for people; a lock whose note cannot be written still holds.
  const std::string note = std::to_string(static_cast<long long>(::getpid())) + "\n";
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, note.data(), note.size(), 0);
  return LockTake::kTaken;
}

void FileLock::Release() {
  if (handle_ == kNone) return;
  const int fd = static_cast<int>(handle_);
  handle_ = kNone;
  (void)::flock(fd, LOCK_UN);
  ::close(fd);
}

}  // namespace TavrinBoard::os
