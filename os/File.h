// Whole-file reads that never block on something that is not a file.
//
// A path may name a FIFO, a device or a socket; opening one of those for
// reading can block until a writer appears (a FIFO) or read without end (a
// device). These calls look at what the path names first and again at what
// was opened, and treat anything but a regular file as missing.
#pragma once

#include <cstddef>
#include <string>

namespace TavrinBoard::os {

// True when path names a regular file (symbolic links followed); false for
// directories, FIFOs, devices, sockets and paths that name nothing. The path
// is UTF-8 (os/Path.h), made wide for the Windows calls. Any
// thread; does not block (POSIX opens nothing; Windows opens the path with no
// access right, which neither reads nor waits, to learn the handle's type).
bool IsRegularFile(const std::string& path);

enum class FileRead {
  kOk,        // *content holds the whole file
  kMissing,   // nothing there, or not a regular file
  kTooLarge,  // the file holds more than the limit
  kFailed,    // it could not be opened or read; *error holds why
};

// Reads the whole regular file at path into *content, at most limit bytes.
// Anything that is not a regular file (checked before opening, and on the
// opened handle, so a file swapped for a FIFO in between is still refused)
// reads as kMissing without blocking. On kFailed *error (when not null)
// holds an error number (os/Error.h). *content is changed only on kOk.
// Any thread; blocks only for the reads of the regular file itself.
FileRead ReadRegularFile(const std::string& path, size_t limit, std::string* content, int* error);

}  // namespace TavrinBoard::os
