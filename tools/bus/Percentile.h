// Nearest-rank percentiles of latencies, for the bench figures and the
// chart's table.
#pragma once

#include <cstddef>
#include <vector>

namespace dorrit_bus {

// The smallest value of ascending `sorted` with at least `percent` % of the
// values at or below it (percent 0..100); -1 when empty. Computed in
// integers: in x87 arithmetic 0.9 * 100 lies above 90.
inline double Percentile(const std::vector<double>& sorted, size_t percent) {
  if (sorted.empty()) return -1;
  const size_t k = (percent * sorted.size() + 99) / 100;
  return sorted[k == 0 ? 0 : (k > sorted.size() ? sorted.size() : k) - 1];
}

}  // namespace dorrit_bus
