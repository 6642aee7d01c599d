// `dorrit-bus apps [APP] [--json]`: the application catalogue built into the
// plugin (platform/AppCatalog, compiled into dorrit-bus from the same
// source): every application with its bus name and the numbers of its
// abilities and events, or one application in full.
#pragma once

#include "BusCli.h"
#include "platform/AppCatalog.h"

#include <json/json.h>

#include <ostream>
#include <string>

namespace dorrit_bus {

// The entry named by an application name or its bus name, or null.
const AppInfo* CatalogEntry(const AppCatalog& catalog, const std::string& app);

// One object per application: index, name, businessName, exeName,
// moduleName, abilities and events (name -> description).
Json::Value AppJson(const AppInfo& app);
// Every application, in declaration order.
Json::Value CatalogJson(const AppCatalog& catalog);

// The table of all applications, in declaration order.
std::string CatalogTable(const AppCatalog& catalog);
// One application with its abilities and events.
std::string AppText(const AppInfo& app);

int RunApps(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace dorrit_bus
