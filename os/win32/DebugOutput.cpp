// Debugger output on Windows: OutputDebugStringW.
#include "os/DebugOutput.h"

#include <windows.h>

namespace TavrinBoard::os {

void DebugOutput(const std::wstring& text) { ::OutputDebugStringW(text.c_str()); }

}  // namespace TavrinBoard::os
