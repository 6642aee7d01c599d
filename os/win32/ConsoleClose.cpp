// Windows: a console control handler for the events that end the program,
// waiting on a manual-reset event the program sets once it is done.
#include "os/ConsoleClose.h"

#include <windows.h>

#include <utility>

namespace TavrinBoard::os {

namespace {

std::function<void()> g_onClose;
HANDLE g_done = nullptr;
DWORD g_graceMs = 0;

BOOL WINAPI OnConsoleEnd(DWORD type) {
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (g_onClose) g_onClose();
      if (g_done) WaitForSingleObject(g_done, g_graceMs);
      return TRUE;
    default:
      return FALSE;  // Ctrl+C, Ctrl+Break: the C runtime's SIGINT, SIGBREAK
  }
}

}  // namespace

bool WatchConsoleClose(std::function<void()> onClose, std::chrono::milliseconds grace) {
  // The event is made once and kept: a handler may still wait on it.
  if (!g_done) g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_done) return false;
  ResetEvent(g_done);
  g_onClose = std::move(onClose);
  g_graceMs = static_cast<DWORD>(grace.count() > 0 ? grace.count() : 0);
  return SetConsoleCtrlHandler(OnConsoleEnd, TRUE) != 0;
}

void ConsoleCloseHandled() {
  if (g_done) SetEvent(g_done);
}

void StopWatchingConsoleClose() {
  if (!g_done) return;
  SetConsoleCtrlHandler(OnConsoleEnd, FALSE);
  SetEvent(g_done);  // a handler that already runs returns
}

}  // namespace TavrinBoard::os
