// The scheduling priority of a thread whose work may wait.
#pragma once

namespace TavrinBoard::os {

// Puts the calling thread a step below the normal priority, for a thread
// that writes behind the others (a log writer): when it is woken on the
// processor of a busy thread, the busy thread keeps the processor, and the
// writer still runs beside normal threads, only with a smaller share.
// POSIX (Linux): the thread's nice value 10 (setpriority on its own thread
// id; raising it needs no privilege). Windows: THREAD_PRIORITY_BELOW_NORMAL.
// True when the system took it; false changes nothing. The calling thread
// only; does not block.
bool LowerOwnPriority();

}  // namespace TavrinBoard::os
