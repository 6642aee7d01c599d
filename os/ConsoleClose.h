// The last moments of a console program whose console goes away. On Windows
// a closed console window, a log-off or a shutdown (CTRL_CLOSE_EVENT,
// CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT) ends the program as soon as its
// control handler returns (a closed window after about 5 s at the latest),
// and no C runtime signal tells it. The handler installed here calls
// onClose, then waits until the program says it is done (ConsoleCloseHandled)
// or the grace time has passed, so the program can put things back first.
// Ctrl+C and Ctrl+Break are left to the C runtime (SIGINT, SIGBREAK).
// POSIX: a closed terminal is SIGHUP, a signal the program takes as any
// other; nothing is installed and these calls do nothing.
#pragma once

#include <chrono>
#include <functional>

namespace TavrinBoard::os {

// Installs the handler. onClose runs on a thread of the system's and must
// only hand the news on (post it to the program's loop). True when
// installed (POSIX: true, nothing to install). One watch at a time; a later
// one replaces onClose. From the thread that ends it.
bool WatchConsoleClose(std::function<void()> onClose, std::chrono::milliseconds grace);

// The program has done what it had to: a handler waiting returns now. Any
// thread; never blocks.
void ConsoleCloseHandled();

// Removes the handler (after ConsoleCloseHandled, so none still waits for
// long). From the thread that installed it.
void StopWatchingConsoleClose();

}  // namespace TavrinBoard::os
