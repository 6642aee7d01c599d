// A progress line on a terminal, rewritten in place ("\r" and the text),
// at most every `interval`, and never left behind what it stands for: a
// change held back by the interval is shown by the next Tick. Each rewrite
// pads with spaces over the longer text it replaces, and Finish pads two
// more, over a "^C" the terminal echoed, then ends the line.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace dorrit_bus {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressLine(std::ostream& out,
                        Clock::duration interval = std::chrono::milliseconds(100))
      : out_(out), interval_(interval) {}

  // The text to show now; shown at once unless the last rewrite was less
  // than the interval ago.
  void Update(const std::string& text, Clock::time_point now = Clock::now()) {
    pending_ = text;
    Tick(now);
  }
  // Shows a held-back text once the interval has passed.
  void Tick(Clock::time_point now = Clock::now()) {
    if (pending_ == shown_ || now - last_ < interval_) return;
    Write(pending_, 0);
    last_ = now;
  }
  // Shows `text` at once and ends the line.
  void Finish(const std::string& text) {
    pending_ = text;
    Write(text, 2);
    out_ << "\r" << text << std::endl;
  }
  // Clears the line, leaving the cursor at its start.
  void Clear() {
    if (width_ == 0) return;
    out_ << "\r" << std::string(width_ + 2, ' ') << "\r" << std::flush;
    width_ = 0;
    shown_.clear();
  }
  const std::string& Shown() const { return shown_; }

 private:
  void Write(const std::string& text, size_t extra) {
    std::string line = text;
    if (line.size() < width_ + extra) line.append(width_ + extra - line.size(), ' ');
    out_ << "\r" << line << std::flush;
    width_ = text.size();
    shown_ = text;
  }

  std::ostream& out_;
  Clock::duration interval_;
  Clock::time_point last_{};
  std::string pending_, shown_;
  size_t width_ = 0;
};

}  // namespace dorrit_bus
