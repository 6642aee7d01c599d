#include "os/ThreadPriority.h"

#include <windows.h>

namespace TavrinBoard::os {

bool LowerOwnPriority() {
  return ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0;
}

}  // namespace TavrinBoard::os
