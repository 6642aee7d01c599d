// What a long-running server asks of the system about its own resources.
//
// RaiseOpenFileLimit(): raises this process's limit of open descriptors to
// the most it may have and returns that limit; 0 where the system has no
// such per-process limit that matters for sockets (Windows). POSIX:
// RLIMIT_NOFILE, soft raised to hard. Any thread; never blocks; never fails
// (a limit it cannot raise is returned as it is).
//
// GiveMemoryBack(): returns the free memory of the process heap to the
// system, so that a peak (thousands of connections, a flood) does not stay
// with the process once it is over. glibc: malloc_trim; Windows: the CRT heap
// and the process heap compacted. Any thread; takes a moment proportional to
// the heap; never fails.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

size_t RaiseOpenFileLimit();
void GiveMemoryBack();

}  // namespace TavrinBoard::os
