// What a long-running server asks of the system about its own resources.
//
// RaiseOpenFileLimit(): raises this process's limit of open descriptors to
// the most it may have and returns that limit; 0 where the system has no
// such per-process limit that matters for sockets (Windows). POSIX:
// RLIMIT_NOFILE, soft raised to hard. Any thread; never blocks; never fails
// (a limit it cannot raise is returned as it is).
// (Free heap memory goes back to the system through os/HeapTrim.h.)
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

size_t RaiseOpenFileLimit();

}  // namespace TavrinBoard::os
