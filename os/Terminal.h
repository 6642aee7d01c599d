// Whether a standard stream is an interactive terminal, so a tool can show a
// progress line there and keep pipes and files clean.
#pragma once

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

}  // namespace TavrinBoard::os
