// Gives the process heap's free memory back to the system.
#pragma once

namespace TavrinBoard::os {

// Returns the free memory the C runtime keeps for reuse in the process heap
// to the system: malloc_trim(0) on glibc (every arena; nothing elsewhere),
// the C runtime's heap (_heapmin) and HeapCompact of the process heap on
// Windows. No failure to report. Any
// thread; blocks while the allocator walks its free lists, holding its
// locks (milliseconds at most for a few MiB): call it at rest, after much
// was freed.
void ReturnFreeHeapMemory();

}  // namespace TavrinBoard::os
