// POSIX: a closed terminal is SIGHUP, taken by the program as a signal.
#include "os/ConsoleClose.h"

namespace TavrinBoard::os {

bool WatchConsoleClose(std::function<void()>, std::chrono::milliseconds) { return true; }
void ConsoleCloseHandled() {}
void StopWatchingConsoleClose() {}

}  // namespace TavrinBoard::os
