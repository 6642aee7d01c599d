#include "os/ResourceUse.h"

#include <windows.h>
#include <malloc.h>

namespace TavrinBoard::os {

// Sockets are no descriptors of the C library here: memory bounds them.
size_t RaiseOpenFileLimit() { return 0; }

void GiveMemoryBack() {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace TavrinBoard::os
