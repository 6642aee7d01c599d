// The business stack: which application comes forward when one stops.
#include "platform/DorritPlugin.h"

#include "logging/Log.h"

using TavrinBoard::Package;
using TavrinBoard::Parameter;

void DorritPlugin::DoJump(const Package& package, const std::string& appName,
                          int32_t businessCnt) {
  LOG_TRACE_SCOPE();
  PrinfStack();
  if (businessStack_.Empty()) {
    Jump2App(package, "HomepageApp");
    return;
  }

  const std::string top = businessStack_.Top();
  LOG_INFO("DorritPlugin::DoJump()---> business_stack_cnt = %d, business_stack_top = %s, "
           "sender_appName = %s",
           static_cast<int>(businessStack_.Size()), top.c_str(), appName.c_str());

  if (appName == top) {
    // The application in front stopped: with no business left all of its
    // consecutive entries go, otherwise one.
    RemoveFromStcTop(appName, businessCnt == 0);
    if (businessStack_.Empty()) {
      Jump2App(package, "HomepageApp");
    } else {
      std::string target = businessStack_.Top();
      if (IsMeetingInUse()) {
        // A meeting in use stays in front, except for a browser that still
        // has business of its own.
        target = (appName == "ChromeApp" && businessCnt > 0) ? "ChromeApp" : "MeetingApp";
      } else {
        businessStack_.Pop();
      }
      Jump2App(package, target);
    }
  } else {
    // An application below the top stopped.
    businessStack_.Remove(appName);
    if (appName == "MeetingApp") {
      // The meeting ended under a projection: a projection no longer in use
      // is skipped together with every projection entry above the next one.
      std::string target = top;
      if (target == "ProjectorApp" && !IsProjectorInUse()) {
        do {
          businessStack_.Pop();
          if (businessStack_.Empty()) {
            target = "HomepageApp";
            break;
          }
          target = businessStack_.Top();
        } while (target == "ProjectorApp");
      }
      businessStack_.Pop();
      Jump2App(package, target);
    }
  }
  PrinfStack();
}

void DorritPlugin::RemoveFromStcTop(const std::string& appName, bool all) {
  LOG_TRACE_SCOPE();
  while (!businessStack_.Empty() && businessStack_.Top() == appName) {
    businessStack_.Pop();
    if (!all) break;
  }
}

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
  inner["MeetingStatus"] = IsMeetingInUse() ? "InUse" : "UnUsed";
  if (!EventTrigger(package, event, "ProjectorApp", 5, nullptr)) {
    LOG_ERROR("DorritPlugin AppChangeEvt() Failed");
  }
}

void DorritPlugin::PrinfStack() {
  LOG_TRACE_SCOPE();
  if (businessStack_.Empty()) {
    LOG_INFO("DorritPlugin::PrinfStack()---> business_stack_cnt( %d ).", 0);
  } else {
    LOG_INFO("DorritPlugin::PrinfStack()---> business_stack_cnt( %d ) stack( %s ).",
             static_cast<int>(businessStack_.Size()), businessStack_.Join("|").c_str());
  }
}
