// Standard error onto a pipe with dup2(); the read end is non-blocking.
#include "support/StderrPipe.h"

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace dorrit_test {

struct StderrPipe::State {
  int read = -1;
  int saved = -1;
  bool moved = false;
};

StderrPipe::StderrPipe() : state_(new State) {
  // A write to a pipe whose reader is gone must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe(fds) != 0) return;
  state_->saved = ::dup(STDERR_FILENO);
  if (state_->saved < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  state_->read = fds[0];
  state_->moved = true;
}

StderrPipe::~StderrPipe() {
  Restore();
  DrainUntilQuiet();
  if (state_->read >= 0) ::close(state_->read);
}

bool StderrPipe::Ok() const { return state_->moved; }

void StderrPipe::Restore() {
  if (!state_->moved) return;
  ::dup2(state_->saved, STDERR_FILENO);
  ::close(state_->saved);
  state_->moved = false;
}

size_t StderrPipe::DrainUntilQuiet(int quietMs) {
  if (state_->read < 0) return 0;
  size_t total = 0;
  char buf[65536];
  for (;;) {
    pollfd p{state_->read, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) return total;
    const ssize_t n = ::read(state_->read, buf, sizeof buf);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

}  // namespace dorrit_test
