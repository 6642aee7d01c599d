// The stop request of a program that runs until it is told to end: Ctrl+C,
// SIGTERM (a console close or log-off on Windows), or a call from one of its
// own threads. The waiting thread blocks on it and wakes only for the stop.
//
// POSIX: a self-pipe written by the signal handlers (SIGINT, SIGTERM) and by
// RequestStop. Windows: a console control handler and a manual-reset event.
#pragma once

namespace TavrinBoard::os {

// Installs the handlers for Ctrl+C and SIGTERM (Windows: CTRL_C, CTRL_BREAK,
// CTRL_CLOSE, CTRL_LOGOFF, CTRL_SHUTDOWN) that request the stop. True when
// installed; false when the pipe or event could not be made: WaitForStop
// then returns at once. Once, from the main thread, before any other call.
bool InstallStopHandlers();

// Requests the stop; later requests change nothing. Any thread; never
// blocks; async-signal safe on POSIX.
void RequestStop();

// Keeps the program running when its console or output goes away: a write
// to a pipe, socket or terminal whose reader has gone fails with an error
// instead of ending the process, and the loss of the controlling terminal
// does not end it either. POSIX: SIGPIPE and SIGHUP are ignored (for the
// whole process, and inherited by programs it starts). Windows: such a write
// only fails; closing the console stays a stop request (InstallStopHandlers),
// since the system ends the process right after. Once, from the main thread,
// before other threads start; true when in place.
bool KeepRunningWithoutConsole();

// Blocks until the stop was requested (also when it was requested before the
// call). Any thread; returns at once when the handlers are not installed.
void WaitForStop();

}  // namespace TavrinBoard::os
