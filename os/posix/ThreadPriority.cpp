#include "os/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace TavrinBoard::os {

bool LowerOwnPriority() {
#if defined(__linux__)
  // Linux keeps a nice value per thread: the thread's own id names it.
  const id_t self = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, self, 10) == 0;
#else
  return false;  // elsewhere the value is the process's
#endif
}

}  // namespace TavrinBoard::os
