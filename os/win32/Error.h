// Windows error numbers as os/ error numbers (os/Error.h): they are the same
// numbers, so the translation keeps the value. Inside os/ only.
#pragma once

#include "os/Error.h"

namespace TavrinBoard::os {

// The os/ error number for a GetLastError or WSAGetLastError value.
inline int FromWin32(unsigned long code) { return static_cast<int>(code); }

}  // namespace TavrinBoard::os
