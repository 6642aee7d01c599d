// State reports, reset, the status reports and the screens.
#include "platform/DorritPlugin.h"

#include "config/IniConfig.h"
#include "logging/Log.h"
#include "os/Path.h"
#include "platform/DorritPluginJson.h"
#include "platform/Utils.h"
#include "wire/Protocol.h"

using TavrinBoard::Package;
using TavrinBoard::Parameter;
using dorrit_platform::FindMember;
using dorrit_platform::IntMember;
using dorrit_platform::MemberOrNull;
using dorrit_platform::StringMember;

namespace {

// One screen of a "ScreenInfo" report, when it is an object.
void AddScreen(ScreenMap& screens, const Json::Value& info, const char* which,
               bool primary) {
  // A screen that is absent or not an object adds no entry, so the size of the map counts only the
  // screens really described.
  const Json::Value* screen = FindMember(info, which);
  if (!screen || !screen->isObject()) return;
  // The report carries no physical rectangle or DPI: orgRect and dpi stay 0 in the records made
  // here.
  ScreenRect record{};
  record.rect.left = IntMember(*screen, "Left");
  record.rect.top = IntMember(*screen, "Top");
  record.rect.right = IntMember(*screen, "Right");
  record.rect.bottom = IntMember(*screen, "Bottom");
  record.primary = primary;
  // The device name is the key, so two screens reported under one name share one entry and the
  // later one stays.
  screens[TavrinBoard::os::ToWide(StringMember(*screen, "DisplayDevName"))] = record;
}

}  // namespace

// Counts of 0 and 1 both give "SingleScreen"; 2 and above give "DoubleScreen".
const char* DorritPlugin::ModeName(size_t count) {
  return count > 1 ? "DoubleScreen" : "SingleScreen";
}

void DorritPlugin::OnStateChanged(const Package& package, const Parameter& parameter, Parameter*) {
  LOG_TRACE_SCOPE();
  // Must come first: AppChangeEvt and DoJump read the in-use statuses from the registry and would
  // otherwise judge by the state before this report.
  statuses_.UpdateStatuses(parameter);
  const std::string state = StringMember(parameter, "State");
  const std::string appName = TavrinBoard::wire::AppName(package.Sender());
  if (state == "Activate") {
    if (StringMember(parameter, "BusinessStatus") == "Start") {
      // The oldest entry makes room before the push, so a 33rd start leaves 32 entries. An
      // application already in the stack is pushed again, not moved.
      if (businessStack_.Size() >= kStackLimit) businessStack_.DropBottom();
      businessStack_.Push(appName);
      PrinfStack();
      AppChangeEvt(package, appName);
    }
  } else if (state == "UnActivate") {
    if (StringMember(parameter, "BusinessStatus") == "Stop") {
      // A missing "BusinessCnt" reads as 0, which means no business left and lets the decision pop
      // all consecutive top entries of the application.
      DoJump(package, appName, IntMember(parameter, "BusinessCnt"));
    }
  }
}

void DorritPlugin::OnResetEvt(const Package& package, const Parameter&, Parameter*) {
  LOG_TRACE_SCOPE();
  // "HomepageApp" is not pushed here; it enters the stack when it reports "Activate" with "Start"
  // itself.
  businessStack_.Clear();
  Jump2App(package, "HomepageApp");
}

void DorritPlugin::OnQuentaPWDChangedEvt(const Package&, const Parameter& parameter, Parameter*) {
  LOG_TRACE_SCOPE();
  statuses_.UpdateStatuses(parameter);
}

void DorritPlugin::OnAppInitialize(const Package&, const Parameter& parameter, Parameter*) {
  LOG_TRACE_SCOPE();
  // The single-screen switch is read as the device has always read it; the
  // mode follows the monitor count alone.
  (void)IniConfig().GetOnlySupportSingleScr();
  // The mode comes from the monitors enumerated now, while FreshScreens below takes the screen map
  // from the event.
  const size_t monitors = screenSource_ ? screenSource_().size() : Utils::GetScreensRect().size();
  statuses_.SetStatus("DisplayMode", ModeName(monitors));
  FreshScreens(parameter);
  // Without the member, the version stored earlier stays.
  if (const Json::Value* version = FindMember(parameter.Root(), "SmartVersion")) {
    versions_["SmartVersion"] = TavrinBoard::JsonAsString(*version);
  }
}

void DorritPlugin::OnDisplayDevChanged(const Package& package, const Parameter& parameter,
                                       Parameter*) {
  LOG_TRACE_SCOPE();
  // Taken before FreshScreens, which clears the map; afterwards the old mode could no longer be
  // told.
  const size_t oldCount = screens_.size();
  FreshScreens(parameter);
  const size_t newCount = screens_.size();

  Parameter event;
  event.Root()["Action"] = "ScreenChange";
  Json::Value& inner = event.Root()["Parameter"];
  inner["NewStatus"] = ModeName(newCount);
  inner["OldStatus"] = ModeName(oldCount);
  inner["ScreenInfo"] = MemberOrNull(parameter, "ScreenInfo");
  if (!EventTrigger(package, event, nullptr, 5, nullptr)) {
    LOG_ERROR("Trigger event [%s] failed.", "ScreenChange");
  }
}

void DorritPlugin::FreshScreens(const Parameter& parameter) {
  LOG_TRACE_SCOPE();
  // The map is rebuilt, never merged: a screen missing from the report disappears, and a report
  // without "ScreenInfo" leaves the map empty.
  screens_.clear();
  const Json::Value* info = FindMember(parameter.Root(), "ScreenInfo");
  if (!info) return;
  AddScreen(screens_, *info, "PrimaryScreen", true);
  AddScreen(screens_, *info, "SecondaryScreen", false);
}
