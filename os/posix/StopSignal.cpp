// The stop request on POSIX: a self-pipe. The signal handlers and
// RequestStop write one byte; WaitForStop blocks reading it.
#include "os/StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace TavrinBoard::os {

namespace {

int g_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) { RequestStop(); }

}  // namespace

bool InstallStopHandlers() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe(g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  for (int fd : g_pipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return true;
}

bool KeepRunningWithoutConsole() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGPIPE, &action, nullptr) == 0 && ::sigaction(SIGHUP, &action, nullptr) == 0;
}

void RequestStop() {
  const int saved = errno;  // a signal handler must leave errno as it was
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    // A full pipe already holds a request: nothing is lost.
    ssize_t n = ::write(g_pipe[1], &byte, 1);
    (void)n;
  }
  errno = saved;
}

void WaitForStop() {
  if (g_pipe[0] < 0) return;
  for (;;) {
    pollfd p{g_pipe[0], POLLIN, 0};
    int r = ::poll(&p, 1, -1);
    if (r > 0) return;  // the byte stays: a second wait returns at once too
    if (r < 0 && errno != EINTR) return;
  }
}

}  // namespace TavrinBoard::os
