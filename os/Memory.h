// Giving freed memory back to the system, after a burst that needed much of
// it (a long queue drained): the C library keeps freed blocks for reuse and
// may not return them by itself.
//
// POSIX with glibc: malloc_trim(0); other C libraries: nothing. Windows:
// HeapCompact on the process heap, which frees what it can of the default
// heap's free blocks. Any thread; takes the allocator's locks for a moment.
#pragma once

namespace TavrinBoard::os {

void ReleaseFreeMemory();

}  // namespace TavrinBoard::os
