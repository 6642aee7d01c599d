// errno onto the error numbers of os/Error.h. Inside os/ only.
#pragma once

#include "os/Error.h"

namespace TavrinBoard::os {

// The os/ error number for errno value e: the named number where there is
// one, e itself otherwise; 0 stays 0. Any thread.
int FromErrno(int e);

}  // namespace TavrinBoard::os
