#include "platform/AppSwitch.h"

void RemoveFromStcTop(StackT<std::string>& stack, const std::string& appName, bool all) {
  while (!stack.Empty() && stack.Top() == appName) {
    stack.Pop();
    if (!all) break;
  }
}

SwitchDecision DecideSwitch(const StackT<std::string>& stack, const std::string& appName,
                            int32_t businessCnt, bool meetingInUse, bool projectorInUse) {
  SwitchDecision decision{std::nullopt, stack};
  StackT<std::string>& after = decision.stack;
  if (after.Empty()) {
    decision.activate = "HomepageApp";
    return decision;
  }

  const std::string top = after.Top();
  if (appName == top) {
    // The application in front stopped: with no business left all of its
    // consecutive entries go, otherwise one.
    RemoveFromStcTop(after, appName, businessCnt == 0);
    if (after.Empty()) {
      decision.activate = "HomepageApp";
    } else if (meetingInUse) {
      // A meeting in use stays in front, except for a browser that still has
      // business of its own.
      decision.activate = (appName == "ChromeApp" && businessCnt > 0) ? "ChromeApp" : "MeetingApp";
    } else {
      decision.activate = after.Top();
      after.Pop();
    }
    return decision;
  }

  // An application below the top stopped.
  after.Remove(appName);
  if (appName != "MeetingApp") return decision;
  // The meeting ended under a projection: a projection no longer in use is
  // skipped together with every projection entry above the next one.
  std::string target = top;
  if (target == "ProjectorApp" && !projectorInUse) {
    do {
      after.Pop();
      if (after.Empty()) {
        target = "HomepageApp";
        break;
      }
      target = after.Top();
    } while (target == "ProjectorApp");
  }
  after.Pop();
  decision.activate = target;
  return decision;
}
