// Random bytes from getrandom(2).
#include "os/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace TavrinBoard::os {

bool RandomBytes(void* buf, size_t size, bool* /*holderLost: nothing to hold here*/) {
  unsigned char tmp[256];
  if (size > sizeof tmp) return false;
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(tmp + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(n);
  }
  std::memcpy(buf, tmp, size);
  return true;
}

}  // namespace TavrinBoard::os
