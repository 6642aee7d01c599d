// Gives the process heap's free memory back to the system.
#pragma once

#include <cstddef>

namespace TavrinBoard::os {

// Makes the C runtime take every block of at least `bytes` straight from the
// system and give it back at its free, so that a program whose large buffers
// come and go (a frame of megabytes begun and dropped) holds no more than
// what it has allocated. glibc: mallopt(M_MMAP_THRESHOLD, bytes), which also
// fixes the threshold (glibc otherwise raises it to the size of the largest
// mapped block freed so far, up to 32 MiB, and blocks below it stay in the
// heap after their free until a trim); elsewhere nothing (the Windows heap
// already maps blocks of about 512 KiB and more on its own). False when the
// C runtime refuses the value. Call once, at the start, before other
// threads allocate; never blocks.
bool MapLargeBlocks(size_t bytes);

// Returns the free memory the C runtime keeps for reuse in the process heap
// to the system: malloc_trim(0) on glibc (every arena; nothing elsewhere),
// the C runtime's heap (_heapmin) and HeapCompact of the process heap on
// Windows. No failure to report. Any
// thread; blocks while the allocator walks its free lists, holding its
// locks (milliseconds at most for a few MiB): call it at rest, after much
// was freed.
void ReturnFreeHeapMemory();

}  // namespace TavrinBoard::os
