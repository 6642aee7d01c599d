// The business stack applied: the switch decision after a stop, activation,
// the announcement to the projection application and the stack log.
#include "platform/DorritPlugin.h"

#include "logging/Log.h"
#include "platform/AppSwitch.h"

#include <utility>

using TavrinBoard::Package;
using TavrinBoard::Parameter;

void DorritPlugin::DoJump(const Package& package, const std::string& appName,
                          int32_t businessCnt) {
  LOG_TRACE_SCOPE();
  PrinfStack();
  // An empty stack only brings the home page forward: no decision line and
  // no second stack line.
  const bool wasEmpty = businessStack_.Empty();
  if (!wasEmpty) {
    LOG_INFO("DorritPlugin::DoJump()---> business_stack_cnt = %d, business_stack_top = %s, "
             "sender_appName = %s",
             static_cast<int>(businessStack_.Size()), businessStack_.Top().c_str(),
             appName.c_str());
  }
  // DecideSwitch reads the stack and returns a new one, so nothing changes until the assignment
  // below. The statuses must already include the stop report, which OnStateChanged sees to.
  SwitchDecision decision = DecideSwitch(businessStack_, appName, businessCnt,
                                         statuses_.IsMeetingInUse(), statuses_.IsProjectorInUse());
  businessStack_ = std::move(decision.stack);
  // Tests whether a target exists, not whether its name has text, because the empty name is a
  // valid application. A target that the decision popped returns to the stack through
  // OnStateChanged once it reports its start.
  if (decision.activate) Jump2App(package, *decision.activate);
  if (!wasEmpty) PrinfStack();
}

// Only sends the request and leaves the stack alone. A failed send is logged and not repeated, and
// the stack change made by the caller stays.
void DorritPlugin::Jump2App(const Package& package, const std::string& appName) {
  LOG_TRACE_SCOPE();
  LOG_INFO("DorritPlugin Jump2App() AppName( %s )", appName.c_str());
  Parameter event;
  event.Root()["Action"] = "Activate";
  if (!EventTrigger(package, event, appName.c_str(), 5, nullptr)) {
    LOG_ERROR("DorritPlugin Jump2App() Failed.");
  }
}

void DorritPlugin::AppChangeEvt(const Package& package, const std::string& appName) {
  LOG_TRACE_SCOPE();
  LOG_INFO("DorritPlugin AppChangeEvt() CurAppName( %s )", appName.c_str());
  Parameter event;
  event.Root()["Action"] = "AppChanged";
  Json::Value& inner = event.Root()["Parameter"];
  inner["CurrentApp"] = appName;
  // Read from the registry at the time of sending, so the report that led here must have been
  // stored before.
  inner["MeetingStatus"] = statuses_.IsMeetingInUse() ? "InUse" : "UnUsed";
  if (!EventTrigger(package, event, "ProjectorApp", 5, nullptr)) {
    LOG_ERROR("DorritPlugin AppChangeEvt() Failed");
  }
}

void DorritPlugin::PrinfStack() {
  LOG_TRACE_SCOPE();
  if (businessStack_.Empty()) {
    LOG_INFO("DorritPlugin::PrinfStack()---> business_stack_cnt( %d ).", 0);
  } else {
    // The top comes first: "ChromeApp|HomepageApp" means that ChromeApp is on top.
    LOG_INFO("DorritPlugin::PrinfStack()---> business_stack_cnt( %d ) stack( %s ).",
             static_cast<int>(businessStack_.Size()), businessStack_.Join("|").c_str());
  }
}
