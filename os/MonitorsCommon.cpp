/*
 * Marks one fallback primary, in place, in a monitor list that lacks one.
 */
#include "os/Monitors.h"

namespace TavrinBoard::os {

void PromotePrimary(std::vector<MonitorInfo>* monitors) {
  if (monitors->empty()) return;
  for (const auto& m : *monitors) {
    if (m.flags == kMonitorPrimary) return;
  }
  MonitorInfo* chosen = &monitors->front();
  for (auto& m : *monitors) {
    if (m.left == 0 && m.top == 0) {
      chosen = &m;
      break;
    }
  }
  // Assigned, not ORed: flags of 2 become 1, which the exact test above accepts on a repeat call.
  chosen->flags = kMonitorPrimary;
}

}  // namespace TavrinBoard::os
