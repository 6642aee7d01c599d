#include "os/HeapTrim.h"

#include <windows.h>
#include <malloc.h>

namespace TavrinBoard::os {

// The process heap hands blocks past its own threshold (about 512 KiB) to
// VirtualAlloc and frees them at once; the C runtime's malloc sits on it.
bool MapLargeBlocks(size_t) { return true; }

void ReturnFreeHeapMemory() {
  // The C runtime's malloc keeps a heap of its own beside the process heap.
  _heapmin();
  if (HANDLE heap = ::GetProcessHeap()) ::HeapCompact(heap, 0);
}

}  // namespace TavrinBoard::os
