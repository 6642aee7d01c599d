#include "os/Memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace TavrinBoard::os {

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace TavrinBoard::os
