#include "os/Memory.h"

#include <cstdlib>  // also defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace TavrinBoard::os {

PrivateHeap::PrivateHeap() = default;
PrivateHeap::~PrivateHeap() = default;

void* PrivateHeap::Resize(void* block, size_t size) { return std::realloc(block, size); }

void PrivateHeap::Free(void* block) { std::free(block); }

void PrivateHeap::ReturnFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void LimitHeapArenas(int count) {
#if defined(__GLIBC__)
  if (count > 0) ::mallopt(M_ARENA_MAX, count);
#else
  (void)count;
#endif
}

}  // namespace TavrinBoard::os
