#include "os/HeapTrim.h"

#include <cstdlib>  // also defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace TavrinBoard::os {

void ReturnFreeHeapMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace TavrinBoard::os
