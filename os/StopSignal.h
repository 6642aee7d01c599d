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

// Makes a write to a pipe or socket whose reader has gone fail with an error
// instead of ending the process, so a closed console or output pipe never
// stops a program that was not asked to stop. POSIX: SIGPIPE is ignored (for
// the whole process, inherited by programs it starts). Windows: such a write
// only fails; nothing to change. Once, from the main thread, before other
// threads start; true when in place.
bool IgnoreBrokenPipe();

// Blocks until the stop was requested (also when it was requested before the
// call). Any thread; returns at once when the handlers are not installed.
void WaitForStop();

}  // namespace TavrinBoard::os
