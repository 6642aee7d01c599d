/*
 * Opens a window at a key's first line, counts later ones in it, and closes it in Due, which must
 * be called regularly since Allow never looks at a window's age.
 */
#include "tools/router/RepeatSummary.h"

namespace dorrit_tools {

bool RepeatSummary::Allow(const std::string& key, Clock::time_point now, bool countOnly) {
  auto it = windows_.find(key);
  // With maxKeys_ 64, the 65th key opens the window "", and further new keys count there.
  if (it == windows_.end() && windows_.size() >= maxKeys_) it = windows_.find(std::string());
  if (it == windows_.end()) {
    const std::string& k = windows_.size() >= maxKeys_ ? std::string() : key;
    Window window;
    window.start = now;
    if (countOnly) window.counted = 1;
    windows_.emplace(k, window);
    return !countOnly;
  }
  ++it->second.counted;
  return false;
}

std::vector<std::pair<std::string, uint64_t>> RepeatSummary::Due(Clock::time_point now) {
  std::vector<std::pair<std::string, uint64_t>> due;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_) {
      ++it;
      continue;
    }
    if (it->second.counted > 0) due.emplace_back(it->first, it->second.counted);
    it = windows_.erase(it);
  }
  return due;
}

}  // namespace dorrit_tools
