#include "os/HeapTrim.h"

#include <windows.h>
#include <malloc.h>

namespace TavrinBoard::os {

void ReturnFreeHeapMemory() {
  // The C runtime's malloc keeps a heap of its own beside the process heap.
  _heapmin();
  if (HANDLE heap = ::GetProcessHeap()) ::HeapCompact(heap, 0);
}

}  // namespace TavrinBoard::os
