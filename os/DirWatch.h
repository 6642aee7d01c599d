// Change notification for the files of one directory. Error numbers are
// those of os/Error.h.
//
// Windows: CreateFileW (the UTF-8 path made wide) + ReadDirectoryChangesW (overlapped, last-write filter).
// Elsewhere: inotify (IN_MODIFY, IN_CLOSE_WRITE) with an eventfd to stop.
#pragma once

#include <memory>
#include <string>

namespace TavrinBoard::os {

// Watches one directory (not its subdirectories) for writes to its files.
//
// Use from one thread (the monitor thread): Open, then repeatedly Request and
// Wait. Stop may be called from any thread at any time while the object
// exists, also before Open or before the first Wait: the current Wait, and
// every later one, then returns kStopped without blocking.
//
// Only writes are reported: creating an empty file, renaming and deleting
// are not. Every write a completed request delivers is reported, one name
// per Wait in the order delivered (the same name twice in a row once), so a
// write is not lost behind another file's.
class DirWatch {
 public:
  enum Kind {
    kNone,         // a request completed without a write to report
    kModified,     // `name` was written (name as the system spells it, UTF-8)
    kOverflow,     // changes overflowed the buffer and were lost; the buffer doubled
    kStopped,      // Stop was called
    kWaitFailed,   // waiting itself failed (`error`); the request is still outstanding
    kUnsupported,  // the file system cannot report changes; the watch is dead
    kFailed,       // the request failed (`error`); the watch is dead
  };
  struct Change {
    Kind kind = kNone;
    std::string name;
    int error = 0;
  };

  DirWatch();
  // Cancels an outstanding request and waits for the cancellation, then
  // releases the handles and the buffer. Must not run concurrently with any
  // other call, Stop included.
  ~DirWatch();
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  // Opens the directory for watching. False with the error number (os/Error.h) in
  // *error when it cannot be opened (missing, not a directory, no rights).
  // Does not block.
  bool Open(const std::string& directory, int* error);

  // Asks the system for the next changes unless a request is outstanding.
  // From its return on, writes to the directory are kept for the next Wait.
  // Returns a Change of kind kNone on success, kUnsupported or kFailed when the
  // request was refused. Does not block.
  Change Request();

  // Blocks without a time limit until the outstanding request completes or
  // Stop is called; returns what happened. kNone, kModified and kOverflow
  // end the request (call Request again); kWaitFailed leaves it outstanding.
  Change Wait();

  // Ends the current Wait and makes every later Wait return kStopped at once.
  // Any thread; does not block.
  void Stop();

  // Current notification buffer size in bytes (1024 at first, doubled on each
  // overflow; constant on POSIX).
  size_t BufferSize() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace TavrinBoard::os
