// Whether a standard stream is an interactive terminal, so a tool can show a
// progress line there and keep pipes and files clean; and the raw write to a
// standard stream.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

enum class StdStream { kOutput, kError };

// True when the stream is a terminal (a console on Windows): isatty() on
// POSIX, GetConsoleMode() on the stream's handle on Windows. False for
// pipes, files, a closed stream and on any failure. Any thread; never blocks.
bool IsTerminal(StdStream stream);

// True when the stream is a terminal that shows ANSI colour sequences
// (ESC [ ... m). POSIX: a terminal whose TERM is set and is not "dumb".
// Windows: a console that takes virtual-terminal sequences; the call
// switches them on for the console (SetConsoleMode), and a console that
// refuses them (before Windows 10) answers false. Any thread; never blocks.
bool ShowsColour(StdStream stream);

// Writes all size bytes of data to the stream as they are (no translation of
// line ends, no C library buffer or lock): write() on the descriptor on
// POSIX, WriteFile() on the standard handle on Windows. Success: every byte
// was taken. Failure (false): the stream is closed, missing or broken; part
// of the bytes may have been written. Blocks while the stream takes no more
// bytes: a pipe that nobody reads blocks the caller for as long as it stays
// full, so call it only from a thread that may wait for ever. Any thread.
bool WriteStream(StdStream stream, const char* data, size_t size);

}  // namespace TavrinBoard::os
