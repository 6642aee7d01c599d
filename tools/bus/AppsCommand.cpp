#include "AppsCommand.h"

#include "tools/buscore/BusWire.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <vector>

namespace dorrit_bus {

namespace {

std::vector<const AppInfo*> InDeclarationOrder(const AppCatalog& catalog) {
  std::vector<const AppInfo*> apps;
  for (const auto& entry : catalog.GetApps()) apps.push_back(&entry.second);
  std::sort(apps.begin(), apps.end(),
            [](const AppInfo* a, const AppInfo* b) { return a->index < b->index; });
  return apps;
}

Json::Value Descriptions(const std::map<std::string, std::string>& names) {
  Json::Value o(Json::objectValue);
  for (const auto& n : names) o[n.first] = n.second;
  return o;
}

}  // namespace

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
  return o;
}

Json::Value CatalogJson(const AppCatalog& catalog) {
  Json::Value all(Json::arrayValue);
  for (const AppInfo* app : InDeclarationOrder(catalog)) all.append(AppJson(*app));
  return all;
}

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
  o << app.name << " (#" << app.index << "), on the bus " << app.businessName << "\n"
    << "  executable " << app.exeName << ", module " << app.moduleName << "\n";
  auto list = [&](const char* what, const std::map<std::string, std::string>& names) {
    o << "  " << what << " (" << names.size() << ")" << (names.empty() ? " none" : "") << "\n";
    size_t width = 0;
    for (const auto& n : names) width = std::max(width, n.first.size());
    for (const auto& n : names)
      o << "    " << std::left << std::setw(static_cast<int>(width + 2)) << n.first << n.second
        << "\n";
  };
  list("abilities", app.abilities);
  list("events", app.events);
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
    err << "dorrit-bus: no application \"" << inv.app
        << "\" in the catalogue (dorrit-bus apps lists them)" << std::endl;
    return 2;
  }
  out << (inv.json ? IndentedJson(AppJson(*app)) + "\n" : AppText(*app));
  return 0;
}

}  // namespace dorrit_bus
