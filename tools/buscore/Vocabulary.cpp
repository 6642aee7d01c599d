#include "tools/buscore/Vocabulary.h"

#include "platform/AppCatalog.h"
#include "wire/Json.h"

#include <algorithm>
#include <memory>

namespace dorrit_bus {

const std::vector<std::string>& PlatformActions() {
  static const std::vector<std::string> actions = {
      "StateChanged",      "Reset",           "QuitApplication", "WebSocketConnCng",
      "RefreshLoginResult", "ProjEsharePortInitFailed", "QuentaPassChanged",
      "SystemDisplayMode", "AppInitialize",   "ScreenChange",    "HostedNetworkSwChanged",
      "PlatformXmlConfig"};
  return actions;
}

const std::vector<std::string>& PlatformQueryKeys() {
  static const std::vector<std::string> keys = {
      "BackstageApiUrlPrefix", "DisplayMode",     "PrimaryScreen",       "SecondaryScreen",
      "Language",              "SmartVersion",    "DockTabButton",       "ToolbarPosOffset",
      "HomepageUrl",           "InfoPublishUrl",  "MeetingUrl",          "EBoard_KavoInfoUrl",
      "EBoardStatus",          "ProjectorStatus", "ProjectorPushStatus", "ProjectorBroadStatus",
      "HomepageStatus",        "MeetingStatus",   "MeetingType",         "shareType",
      "ChromeAppStatus",       "ChromeAppType",   "CurrentApp",          "QuentaPassStatus"};
  return keys;
}

std::vector<std::string> CatalogueNames() {
  const auto& apps = AppCatalog::Instance().GetApps();
  std::vector<const AppInfo*> ordered;
  for (const auto& entry : apps) ordered.push_back(&entry.second);
  std::sort(ordered.begin(), ordered.end(),
            [](const AppInfo* a, const AppInfo* b) { return a->index < b->index; });
  std::vector<std::string> names;
  for (const AppInfo* app : ordered) names.push_back(app->name);
  return names;
}

bool InCatalogue(const std::string& app) {
  const AppCatalog& catalog = AppCatalog::Instance();
  return catalog.FindApp(app) || catalog.FindByBusinessName(app);
}

bool ParseWholeJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["failIfExtra"] = true;
  std::string errors;
  Json::Value value;
  bool ok = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (ok) {
    *out = std::move(value);
    return true;
  }
  if (error) *error = TavrinBoard::wire::OneLineReport(errors);
  return false;
}

}  // namespace dorrit_bus
