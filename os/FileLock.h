// A lock on a file that one holder at a time has, across processes: what a
// program uses to say "this folder's state is mine while I run".
//
// The lock is the system's own (flock on POSIX, LockFileEx on Windows), so it
// goes with its holder whatever way the holder ends: a clean exit, a crash,
// kill -9 or TerminateProcess leave nothing that a later taker must clean
// up. Two FileLock objects on one path conflict also inside one process.
//
// The file itself stays where it is after the release (removing it would let
// a taker that opened the old file and one that made a new one both hold "the"
// lock). While held it holds the holder's process id in decimal, a note for
// people and for the next taker's message; the lock does not depend on it.
//
// Paths are UTF-8 (os/Path.h). Failures store an error number (os/Error.h) in
// *error when error is not null; nothing here logs.
#pragma once

#include <cstdint>
#include <string>

namespace TavrinBoard::os {

enum class LockTake {
  kTaken,   // this object holds the lock now
  kHeld,    // another holder has it (another process, or another FileLock here)
  kFailed,  // the file could not be made, opened or locked; *error says why
};

class FileLock {
 public:
  FileLock() = default;
  // Releases the lock when held.
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file at path (made when missing; the folder must exist) and
  // takes its lock without waiting. On kTaken the file's content becomes
  // this process's id. On kHeld and kFailed nothing is held and the file's
  // content is as it was. Releases what this object held before. Any thread;
  // blocks only for the open and the small write, never for the lock.
  LockTake Take(const std::string& path, int* error);

  // Gives the lock up and closes the file; nothing when not held. Any thread.
  void Release();

  bool Held() const { return handle_ != kNone; }

  // The process id the file at path names, as its holder wrote it: its
  // decimal digits (at most 10), or "" when the file is missing, unreadable
  // or holds anything else. The text is outside input; it is checked, not
  // trusted (a holder that just took the lock may not have written it yet,
  // and a released lock's file keeps its last holder's id). Any thread; a
  // small read.
  static std::string HolderOf(const std::string& path);

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // the open file: a descriptor or a HANDLE
};

}  // namespace TavrinBoard::os
