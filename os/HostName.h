// The name of this machine, as a default identity for what it reports.
//
// POSIX: gethostname. Windows: GetComputerNameA (the NetBIOS name).
// Success: the name (never empty). Failure: "" (no name could be read).
// Any thread; does not block beyond a system call.
#pragma once

#include <string>

namespace TavrinBoard::os {

std::string HostName();

}  // namespace TavrinBoard::os
