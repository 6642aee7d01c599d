#include "os/Memory.h"

#include <windows.h>

namespace TavrinBoard::os {

PrivateHeap::PrivateHeap() {
  handle_ = ::HeapCreate(0, 0, 0);  // growable, serialised
  own_ = handle_ != nullptr;
  if (!handle_) handle_ = ::GetProcessHeap();
}

PrivateHeap::~PrivateHeap() {
  if (own_) ::HeapDestroy(static_cast<HANDLE>(handle_));
}

void* PrivateHeap::Resize(void* block, size_t size) {
  HANDLE heap = static_cast<HANDLE>(handle_);
  return block ? ::HeapReAlloc(heap, 0, block, size) : ::HeapAlloc(heap, 0, size);
}

void PrivateHeap::Free(void* block) {
  if (block) ::HeapFree(static_cast<HANDLE>(handle_), 0, block);
}

void PrivateHeap::ReturnFreeMemory() { ::HeapCompact(static_cast<HANDLE>(handle_), 0); }

// The process heap is one heap for every thread: nothing to cap.
void LimitHeapArenas(int) {}

}  // namespace TavrinBoard::os
