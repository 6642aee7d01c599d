// Standard error moved onto a pipe that the test reads only when it wants to:
// a console nobody reads. One definition per system, side by side in posix/
// and win32/.
#pragma once

#include <cstddef>
#include <memory>

namespace dorrit_test {

class StderrPipe {
 public:
  // Standard error (the descriptor on POSIX, the standard handle on Windows)
  // now writes into a new pipe; Ok() is false when that could not be done.
  StderrPipe();
  // Restores standard error and reads the pipe until it is quiet, so a
  // writer blocked on it is let go.
  ~StderrPipe();
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  bool Ok() const;
  // Standard error back where it was; the pipe stays open. Idempotent.
  void Restore();
  // Reads what the pipe holds until nothing has come for quietMs; the bytes
  // read in all.
  size_t DrainUntilQuiet(int quietMs = 300);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dorrit_test
