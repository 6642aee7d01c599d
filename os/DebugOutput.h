// The debugger output channel (not the log).
#pragma once

#include <string>

namespace TavrinBoard::os {

// Writes text to the debugger: OutputDebugStringW on Windows; on other
// systems to standard error, only when the environment variable
// DORRIT_DEBUG_OUTPUT is set to 1. Any thread; never blocks for long.
void DebugOutput(const std::wstring& text);

}  // namespace TavrinBoard::os
