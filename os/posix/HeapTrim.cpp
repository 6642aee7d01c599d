#include "os/HeapTrim.h"

#include <cstdlib>  // also defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace TavrinBoard::os {

bool MapLargeBlocks(size_t bytes) {
#if defined(__GLIBC__)
  return bytes <= static_cast<size_t>(1) << 30 && ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes)) == 1;
#else
  (void)bytes;
  return true;
#endif
}

void ReturnFreeHeapMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace TavrinBoard::os
