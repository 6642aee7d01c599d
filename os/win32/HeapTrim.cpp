#include "os/HeapTrim.h"

#include <windows.h>

namespace TavrinBoard::os {

void ReturnFreeHeapMemory() {
  if (HANDLE heap = ::GetProcessHeap()) ::HeapCompact(heap, 0);
}

}  // namespace TavrinBoard::os
