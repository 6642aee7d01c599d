// Keeps a line that repeats from flooding the log: per key (a name), the
// first line of each window is written and the rest only counted; once the
// window is over, the count is due as one summary line. At most `maxKeys`
// keys are told apart in a window; the others share the key "". Pure; the
// time is passed in; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dorrit_tools {

class RepeatSummary {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatSummary(std::chrono::milliseconds window = std::chrono::seconds(1),
                         size_t maxKeys = 64)
      : window_(window), maxKeys_(maxKeys) {}

  // True when the line for key is to be written (the first of its window,
  // unless `countOnly`); false when it was only counted.
  bool Allow(const std::string& key, Clock::time_point now, bool countOnly = false);
  // The keys whose window is over with lines counted, and how many.
  std::vector<std::pair<std::string, uint64_t>> Due(Clock::time_point now);
  bool Empty() const { return windows_.empty(); }

 private:
  struct Window {
    Clock::time_point start;
    uint64_t counted = 0;
  };
  std::chrono::milliseconds window_;
  size_t maxKeys_;
  std::map<std::string, Window> windows_;
};

}  // namespace dorrit_tools
