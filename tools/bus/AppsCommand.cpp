#include "AppsCommand.h"

#include "platform/PlatformVocabulary.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/Vocabulary.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <vector>

namespace dorrit_bus {

namespace {

#ifdef _WIN32
const char kPluginFile[] = "Dorrit.dll";
#else
const char kPluginFile[] = "libDorrit.so";
#endif

// The pointers refer to entries inside the container GetApps returns, so they hold only while it
// lives unchanged.
std::vector<const AppInfo*> InDeclarationOrder(const AppCatalog& catalog) {
  std::vector<const AppInfo*> apps;
  for (const auto& entry : catalog.GetApps()) apps.push_back(&entry.second);
  std::sort(apps.begin(), apps.end(),
            [](const AppInfo* a, const AppInfo* b) { return a->index < b->index; });
  return apps;
}

// Starting from objectValue makes an empty map print as {} and not as null.
Json::Value Descriptions(const std::map<std::string, std::string>& names) {
  Json::Value o(Json::objectValue);
  for (const auto& n : names) o[n.first] = n.second;
  return o;
}

// The application whose bus vocabulary is the platform's own table.
bool IsPlatform(const AppInfo& app) { return app.name == "Platform"; }

template <typename Entries>
Json::Value TableJson(const Entries& entries) {
  Json::Value o(Json::objectValue);
  for (const auto& e : entries) o[e.name] = e.text;
  return o;
}

}  // namespace

// The application name is tried first, so it wins if the same text is also another entry's bus
// name.
const AppInfo* CatalogEntry(const AppCatalog& catalog, const std::string& app) {
  const AppInfo* found = catalog.FindApp(app);
  return found ? found : catalog.FindByBusinessName(app);
}

Json::Value AppJson(const AppInfo& app) {
  Json::Value o(Json::objectValue);
  o["index"] = app.index;
  o["name"] = app.name;
  o["businessName"] = app.businessName;
  o["exeName"] = app.exeName;
  o["moduleName"] = app.moduleName;
  o["abilities"] = Descriptions(app.abilities);
  o["events"] = Descriptions(app.events);
  if (IsPlatform(app)) {
    // What this plugin really does on the bus, from its own table.
    o["handles"] = TableJson(dorrit_platform::kPlatformActions);
    o["answers"] = TableJson(dorrit_platform::kPlatformQueryKeys);
    Json::Value stores(Json::arrayValue), raises(Json::objectValue);
    for (const char* key : dorrit_platform::kPlatformStatusKeys) stores.append(key);
    for (const auto& e : dorrit_platform::kPlatformRaisedEvents)
      raises[e.action] = std::string("to ") + e.receiver + ", " + e.when;
    o["stores"] = stores;
    o["raises"] = raises;
  }
  return o;
}

Json::Value CatalogJson(const AppCatalog& catalog) {
  Json::Value all(Json::arrayValue);
  for (const AppInfo* app : InDeclarationOrder(catalog)) all.append(AppJson(*app));
  return all;
}

// setw is a minimum: a longer name shifts the rest of its row and is not cut. It also lasts for
// one field only, so each field sets its own.
std::string CatalogTable(const AppCatalog& catalog) {
  std::ostringstream o;
  o << std::left << std::setw(4) << "#" << std::setw(18) << "application" << std::setw(27)
    << "bus name" << std::right << std::setw(9) << "abilities" << std::setw(8) << "events"
    << "\n";
  for (const AppInfo* app : InDeclarationOrder(catalog))
    o << std::left << std::setw(4) << app->index << std::setw(18) << app->name << std::setw(27)
      << app->businessName << std::right << std::setw(9) << app->abilities.size() << std::setw(8)
      << app->events.size() << "\n";
  return o.str();
}

std::string AppText(const AppInfo& app) {
  std::ostringstream o;
  o << app.name << " (#" << app.index << "), on the bus " << app.businessName << "\n";
  if (IsPlatform(app))
    o << "  this plugin: " << kPluginFile << " in dorrit-host (on the device: " << app.exeName
      << ", " << app.moduleName << ")\n";
  else
    o << "  on the device: " << app.exeName << ", module " << app.moduleName << "\n";
  auto rows = [&](const char* what, const std::vector<std::pair<std::string, std::string>>& names) {
    o << "  " << what << " (" << names.size() << ")" << (names.empty() ? " none" : "") << "\n";
    size_t width = 0;
    for (const auto& n : names) width = std::max(width, n.first.size());
    for (const auto& n : names)
      o << "    " << std::left << std::setw(static_cast<int>(width + 2)) << n.first << n.second
        << "\n";
  };
  auto list = [&](const char* what, const std::map<std::string, std::string>& names) {
    rows(what, {names.begin(), names.end()});
  };
  if (!IsPlatform(app)) {
    list("abilities", app.abilities);
    list("events", app.events);
    return o.str();
  }
  // The platform: what its handler table and its query answers say, then
  // what the catalogue declares for it.
  std::vector<std::pair<std::string, std::string>> handles, answers, raises;
  for (const auto& e : dorrit_platform::kPlatformActions) handles.emplace_back(e.name, e.text);
  for (const auto& e : dorrit_platform::kPlatformQueryKeys) answers.emplace_back(e.name, e.text);
  for (const auto& e : dorrit_platform::kPlatformRaisedEvents)
    raises.emplace_back(e.action, std::string("to ") + e.receiver + ", " + e.when);
  rows("events it handles", handles);
  rows("query keys it answers", answers);
  rows("events it raises", raises);
  std::string stores;
  for (const char* key : dorrit_platform::kPlatformStatusKeys)
    stores += (stores.empty() ? "" : " ") + std::string(key);
  o << "  status members it stores: " << stores << "\n";
  list("catalogue abilities", app.abilities);
  std::vector<std::pair<std::string, std::string>> declared;
  for (const auto& n : app.events) {
    bool handled = false;
    for (const auto& e : dorrit_platform::kPlatformActions) handled = handled || n.first == e.name;
    declared.emplace_back(n.first, handled ? "handled (above)"
                                           : "not handled: answered Success, nothing done");
  }
  rows("catalogue events", declared);
  return o.str();
}

int RunApps(const Invocation& inv, std::ostream& out, std::ostream& err) {
  const AppCatalog& catalog = AppCatalog::Instance();
  if (inv.app.empty()) {
    out << (inv.json ? IndentedJson(CatalogJson(catalog)) + "\n" : CatalogTable(catalog));
    return 0;
  }
  const AppInfo* app = CatalogEntry(catalog, inv.app);
  if (!app) {
    std::vector<std::string> names = CatalogueNames();
    names.push_back("Platform");
    const std::string nearest = NearestText(AppName(inv.app), names);
    err << "dorrit-bus: no application \"" << inv.app << "\" in the catalogue"
        << (nearest.empty() ? " (dorrit-bus apps lists them)" : nearest) << std::endl;
    return 2;
  }
  out << (inv.json ? IndentedJson(AppJson(*app)) + "\n" : AppText(*app));
  return 0;
}

}  // namespace dorrit_bus
