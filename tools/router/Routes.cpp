/*
 * Decides which connections get a package, by looking up ids in the name table without sending
 * anything. RouteOf sorts the Receiver into a kind and fills the targets, then MonitorsOf adds the
 * monitors not already among them.
 */
#include "tools/router/Routes.h"

#include <algorithm>

namespace dorrit_tools {

bool IsMonitorName(const std::string& name) { return name.compare(0, 7, "Monitor") == 0; }

std::vector<NameTable::Id> MonitorsOf(const NameTable& names, NameTable::Id from,
                                      const std::vector<NameTable::Id>& except) {
  std::vector<NameTable::Id> monitors;
  // Names sort, so the "Monitor..." ones are one range.
  for (auto it = names.Names().lower_bound("Monitor");
       it != names.Names().end() && IsMonitorName(it->first); ++it) {
    if (it->second == from) continue;
    if (std::find(except.begin(), except.end(), it->second) != except.end()) continue;
    monitors.push_back(it->second);
  }
  return monitors;
}

Route RouteOf(const TavrinBoard::wire::RouteFields& fields, NameTable::Id from,
              const NameTable& names) {
  Route route;
  // Returns before the monitors are added, so they get no copy either.
  if (names.NameOf(from).empty()) return route;  // kUnregistered
  const std::string& receiver = fields.receiver;
  if (receiver.empty()) {
    route.kind = Route::Kind::kNoReceiver;
  } else if (receiver == "Platform") {
    route.kind = Route::Kind::kPlatform;
  } else if (receiver == "All") {
    route.kind = Route::Kind::kAll;
    for (const auto& entry : names.Names())
      if (entry.second != from) route.targets.push_back(entry.second);
  } else if (const NameTable::Id target = names.Find(receiver)) {
    // An id of 0 means nobody holds the name, and falls through to kUnknown.
    route.kind = Route::Kind::kNamed;
    route.targets.push_back(target);
  } else {
    route.kind = Route::Kind::kUnknown;
  }
  // Must follow the filling of targets, which it excludes. For "All" the monitors are already
  // targets, so this list comes out empty.
  route.monitors = MonitorsOf(names, from, route.targets);
  return route;
}

}  // namespace dorrit_tools
