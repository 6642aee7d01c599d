// Change notification for the files of one directory, and the path forms the
// script engine keys its watched files by.
//
// Windows: CreateFileA + ReadDirectoryChangesW (overlapped, last-write filter).
// Elsewhere: inotify (IN_MODIFY, IN_CLOSE_WRITE) with an eventfd to stop.
#pragma once

#include <memory>
#include <string>

namespace TavrinBoard::os {

// Limit of a full path, kept on every target so that both behave alike: a
// path whose full form would have this many characters or more is refused.
constexpr size_t kMaxFullPath = 260;

// Makes path absolute against the process's current working directory and
// normalises it (no "." or ".." components; Windows separators become '\\').
// An absolute path keeps pointing where it points. The file need not exist.
// On success stores the result in *full and returns true. On failure (the
// working directory cannot be read, or the full path would reach
// kMaxFullPath characters) returns false, leaves *full unchanged and stores a
// system error code in *error when error is not null. Any thread; does not
// block beyond reading the working directory.
bool FullPath(const std::string& path, std::string* full, int* error);

// True when a file that is not a directory exists at path (narrow text in the
// system's ANSI code page on Windows, bytes elsewhere). Any thread.
bool FileExists(const std::string& path);

// Splits a full path at its last separator into the directory and the file
// name. A directory that is a root keeps its separator ("C:\", "/"). Without
// a separator the directory is empty and the name is the whole text.
void SplitPath(const std::string& full, std::string* directory, std::string* name);

// True when the file system folds the case of file names (Windows): the
// engine then compares names without regard to ASCII case. False on POSIX,
// where "a.lua" and "A.lua" are two files.
bool NamesFoldCase();

// Watches one directory (not its subdirectories) for writes to its files.
//
// Use from one thread (the monitor thread): Open, then repeatedly Request and
// Wait. Stop may be called from any thread at any time while the object
// exists, also before Open or before the first Wait: the current Wait, and
// every later one, then returns kStopped without blocking.
//
// Only writes are reported: creating an empty file, renaming and deleting
// are not. Of the records that one completed request delivers, only the
// first is looked at (every other record of that request is dropped).
class DirWatch {
 public:
  enum Kind {
    kNone,         // a request completed without a write to report
    kModified,     // `name` was written (name as the system spells it, narrow)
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

  // Opens the directory for watching. False with the system error code in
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
