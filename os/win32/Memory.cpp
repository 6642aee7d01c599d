#include "os/Memory.h"

#include <windows.h>

namespace TavrinBoard::os {

void ReleaseFreeMemory() { ::HeapCompact(::GetProcessHeap(), 0); }

}  // namespace TavrinBoard::os
