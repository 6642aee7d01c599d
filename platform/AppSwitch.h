// The choice of the application to bring forward when one stops its business:
// a pure function of the business stack, the stopping application, its
// remaining business count and the two in-use statuses. DorritPlugin::DoJump
// applies the result and sends the activation.
#pragma once

#include "platform/StackT.h"

#include <cstdint>
#include <optional>
#include <string>

struct SwitchDecision {
  // The application to send "Activate", or none. The empty name (a sender
  // of exactly "Business_") is an application like any other.
  std::optional<std::string> activate;
  StackT<std::string> stack;  // the business stack after the stop
};

// appName stopped with businessCnt business left:
// - empty stack: activate "HomepageApp";
// - appName on top: pop its consecutive top entries (only one unless
//   businessCnt is 0); nothing left: "HomepageApp"; else with the meeting in
//   use activate "MeetingApp" (or "ChromeApp" itself when it stopped with
//   business left) and keep the stack, otherwise pop and activate the new top;
// - appName below the top (or absent): remove its first entry from the top;
//   only a stopping "MeetingApp" activates something: the top, skipping with
//   it every "ProjectorApp" entry on top while the projection is not in use
//   ("HomepageApp" when that empties the stack), and the target is popped.
SwitchDecision DecideSwitch(const StackT<std::string>& stack, const std::string& appName,
                            int32_t businessCnt, bool meetingInUse, bool projectorInUse);

// Pops while the top equals appName; at most once unless all.
void RemoveFromStcTop(StackT<std::string>& stack, const std::string& appName, bool all);
