// Directory watching with inotify; a stop wakes the poll through an eventfd.
#include "os/DirWatch.h"

#include "os/posix/Error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <atomic>
#include <deque>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TavrinBoard::os {

struct DirWatch::Impl {
  int inotifyFd = -1;
  int stopFd = -1;  // eventfd, made at construction so Stop never races with Open
  int stopFdError = 0;
  std::atomic<bool> stopped{false};
  std::vector<char> buffer;
  std::deque<std::string> ready;  // names of a batch not yet reported
};

DirWatch::DirWatch() : impl_(new Impl) {
  impl_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->stopFd < 0) impl_->stopFdError = FromErrno(errno);
  // Room for 16 records with the longest possible name. inotify refuses a read whose buffer cannot
  // hold the next record, so one full-length record is the least this may shrink to.
  impl_->buffer.resize(16 * (sizeof(inotify_event) + NAME_MAX + 1));
}

DirWatch::~DirWatch() {
  if (impl_->inotifyFd >= 0) ::close(impl_->inotifyFd);
  if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

// The new watch is set up completely before it replaces the old one, so a failed Open leaves an
// earlier watch working.
bool DirWatch::Open(const std::string& directory, int* error) {
  if (impl_->stopFd < 0) {
    if (error) *error = impl_->stopFdError;
    return false;
  }
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (error) *error = FromErrno(errno);
    return false;
  }
  if (::inotify_add_watch(fd, directory.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    // errno is taken before close, which may overwrite it.
    if (error) *error = FromErrno(errno);
    ::close(fd);
    return false;
  }
  if (impl_->inotifyFd >= 0) ::close(impl_->inotifyFd);
  impl_->inotifyFd = fd;
  return true;
}

DirWatch::Change DirWatch::Request() {
  Change c;
  // The inotify watch reports continuously; only a missing one is a failure.
  if (impl_->inotifyFd < 0) {
    c.kind = kFailed;
    c.error = kErrorInvalidHandle;
  }
  return c;
}

DirWatch::Change DirWatch::Wait() {
  Change c;
  for (;;) {
    if (impl_->stopped.load()) {
      c.kind = kStopped;
      return c;
    }
    if (!impl_->ready.empty()) {
      c.kind = kModified;
      c.name = std::move(impl_->ready.front());
      impl_->ready.pop_front();
      return c;
    }
    pollfd fds[2] = {{impl_->inotifyFd, POLLIN, 0}, {impl_->stopFd, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      c.kind = kWaitFailed;
      c.error = FromErrno(errno);
      return c;
    }
    if (impl_->stopped.load() || (fds[1].revents & POLLIN)) {
      c.kind = kStopped;
      return c;
    }
    if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    ssize_t n = ::read(impl_->inotifyFd, impl_->buffer.data(), impl_->buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return c;  // nothing after all
      c.kind = kFailed;
      c.error = FromErrno(errno);
      return c;
    }
    // A removed watch (directory deleted or unmounted) ends the watch,
    // wherever it appears in the batch; otherwise every write of the batch
    // is reported, one per Wait, in order.
    const char* p = impl_->buffer.data();
    const char* end = p + n;
    bool overflow = false;
    for (const char* q = p; q + sizeof(inotify_event) <= end;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(q);
      if (ev->mask & (IN_IGNORED | IN_UNMOUNT)) {
        impl_->ready.clear();
        c.kind = kFailed;
        c.error = FromErrno(ENOENT);
        return c;
      }
      if (ev->mask & IN_Q_OVERFLOW) {
        overflow = true;
      } else if ((ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) && ev->len > 0 && !(ev->mask & IN_ISDIR)) {
        std::string name(ev->name, ::strnlen(ev->name, ev->len));
        // One write often brings a modification and a close: one report.
        if (impl_->ready.empty() || impl_->ready.back() != name) impl_->ready.push_back(std::move(name));
      }
      q += sizeof(inotify_event) + ev->len;
    }
    if (overflow) {
      c.kind = kOverflow;
      return c;
    }
    if (!impl_->ready.empty()) {
      c.kind = kModified;
      c.name = std::move(impl_->ready.front());
      impl_->ready.pop_front();
    }
    return c;
  }
}

// A Wait that tested the flag just before this store still finds the eventfd readable in poll, so
// the wake is not lost. Repeated calls only add to the eventfd's counter.
void DirWatch::Stop() {
  impl_->stopped.store(true);
  if (impl_->stopFd >= 0) {
    uint64_t one = 1;
    ssize_t r = ::write(impl_->stopFd, &one, sizeof one);
    (void)r;  // the flag alone suffices for a later Wait
  }
}

size_t DirWatch::BufferSize() const { return impl_->buffer.size(); }

}  // namespace TavrinBoard::os
