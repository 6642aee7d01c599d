// Whether a standard stream is an interactive terminal, for tools that show
// progress only to a person watching.
#pragma once

namespace TavrinBoard::os {

// True when the process's standard error is a terminal or console window;
// false for a file, a pipe, the null device, or when it cannot be told.
// Any thread; never blocks.
bool StderrIsTerminal();

}  // namespace TavrinBoard::os
