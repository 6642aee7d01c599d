// Standard error onto an anonymous pipe with SetStdHandle(); the read end is
// polled with PeekNamedPipe.
#include "support/StderrPipe.h"

#include <windows.h>

namespace dorrit_test {

struct StderrPipe::State {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  HANDLE saved = nullptr;
  bool moved = false;
};

StderrPipe::StderrPipe() : state_(new State) {
  if (!::CreatePipe(&state_->read, &state_->write, nullptr, 4096)) return;
  state_->saved = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!::SetStdHandle(STD_ERROR_HANDLE, state_->write)) return;
  state_->moved = true;
}

StderrPipe::~StderrPipe() {
  Restore();
  DrainUntilQuiet();
  // The write end stays open: a writer may still hold it in a call.
  if (state_->read) ::CloseHandle(state_->read);
}

bool StderrPipe::Ok() const { return state_->moved; }

void StderrPipe::Restore() {
  if (!state_->moved) return;
  ::SetStdHandle(STD_ERROR_HANDLE, state_->saved);
  state_->moved = false;
}

size_t StderrPipe::DrainUntilQuiet(int quietMs) {
  if (!state_->read) return 0;
  size_t total = 0;
  char buf[65536];
  int quiet = 0;
  while (quiet < quietMs) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(state_->read, nullptr, 0, nullptr, &avail, nullptr)) return total;
    if (avail == 0) {
      ::Sleep(10);
      quiet += 10;
      continue;
    }
    quiet = 0;
    DWORD got = 0;
    if (!::ReadFile(state_->read, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr)) {
      return total;
    }
    total += got;
  }
  return total;
}

}  // namespace dorrit_test
