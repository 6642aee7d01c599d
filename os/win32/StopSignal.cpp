// The stop request on Windows: a console control handler and RequestStop set
// a manual-reset event; WaitForStop waits for it.
#include "os/StopSignal.h"

#include <windows.h>

namespace TavrinBoard::os {

namespace {

HANDLE g_event = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RequestStop();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool InstallStopHandlers() {
  if (g_event) return true;
  g_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_event) return false;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return true;
}

bool KeepRunningWithoutConsole() { return true; }

void RequestStop() {
  if (g_event) SetEvent(g_event);
}

void WaitForStop() {
  if (g_event) WaitForSingleObject(g_event, INFINITE);
}

}  // namespace TavrinBoard::os
