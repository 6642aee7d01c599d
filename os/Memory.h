// Heaps that give freed memory back to the system.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

// A heap for one user that frees in bulk (a script's Lua state, whose
// collection after a cut at its memory budget frees tens of MiB at once).
// On Windows a heap of its own (HeapCreate), so the freed blocks are not
// mixed with the rest of the process's and whole segments go back; on POSIX
// the C runtime's heap. Blocks of one heap must be freed through it; the
// heap's destruction releases every block still allocated (Windows), so it
// must outlive its user. Not thread-safe for one block; the heap itself
// may be used from any thread (HeapCreate serialises; malloc does). Never
// blocks beyond the allocator's own locks.
class PrivateHeap {
 public:
  PrivateHeap();   // falls back to the process heap when none can be made
  ~PrivateHeap();
  PrivateHeap(const PrivateHeap&) = delete;
  PrivateHeap& operator=(const PrivateHeap&) = delete;

  // As realloc: block null allocates, the content is kept up to the smaller
  // size. Null when it cannot (block is then left as it was). size > 0.
  void* Resize(void* block, size_t size);
  void Free(void* block);  // null is allowed

  // Hands the heap's free memory back to the system where the runtime keeps
  // it for reuse: malloc_trim on glibc (every arena, free pages inside them
  // included), HeapCompact on Windows. Call it after much was freed. Blocks
  // while the heap is walked (milliseconds for tens of MiB), holding the
  // allocator's locks.
  void ReturnFreeMemory();

 private:
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the heap; unused on POSIX
  [[maybe_unused]] bool own_ = false;        // Windows: made by this object (destroyed with it)
};

// Caps how many heaps the C runtime keeps for the threads of the process
// (glibc gives threads arenas of their own, up to eight per processor, each
// keeping its peak): a server whose many threads build large transient
// documents stays near what it uses. Call it once, before the threads start;
// later calls change nothing for arenas already made. No effect where the
// runtime has one heap (Windows) or no such setting. Never blocks.
void LimitHeapArenas(int count);

}  // namespace TavrinBoard::os
