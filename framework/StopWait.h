// A stop signal with a sleep that ends as soon as the signal is set: what a
// thread that waits between attempts (connecting, reading an address file)
// asks of whoever can end it.
#pragma once

namespace TavrinBoard {

class StopWait {
 public:
  virtual ~StopWait() = default;

  // True once stopping has begun; stays true. Any thread; does not block.
  virtual bool Stopped() const = 0;

  // Blocks the caller up to milliseconds. True when the whole time passed,
  // false as soon as (or when already) stopped; how soon is the
  // implementation's to say. Any thread.
  virtual bool Sleep(int milliseconds) const = 0;
};

}  // namespace TavrinBoard
