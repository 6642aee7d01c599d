// Where one package goes: from its routing members and the name table to
// the connections that get it. Pure; one thread (the name table's).
//
// - from a connection that holds no name: dropped (unregistered);
// - Receiver missing, empty or no string: dropped, as a package to an
//   unknown name (never broadcast);
// - Receiver "Platform": the router's own (it answers, see RouterAnswers);
// - Receiver "All": every other named connection;
// - any other Receiver: the connection of that name, else dropped;
// and every named "Monitor..." connection other than the sender gets one
// copy of each of them, routed or dropped. No connection gets two copies.
#pragma once

#include "tools/router/NameTable.h"
#include "wire/JsonScan.h"

#include <string>
#include <vector>

namespace dorrit_tools {

struct Route {
  enum class Kind {
    kUnregistered,  // the sender holds no name: nobody gets it
    kNoReceiver,    // dropped; monitors only
    kPlatform,      // the router's own; monitors get the package
    kAll,           // every other named connection
    kNamed,         // the connection of that name
    kUnknown,       // nobody of that name: dropped; monitors only
  };
  Kind kind = Kind::kUnregistered;
  // The addressed connections (kAll, kNamed), without the monitors.
  std::vector<NameTable::Id> targets;
  // The monitors that get a copy (never the sender, never one of targets).
  std::vector<NameTable::Id> monitors;
};

// Names that get a copy of every package.
bool IsMonitorName(const std::string& name);

// The route of a package from connection `from` (already registered, if the
// package was its registration).
Route RouteOf(const TavrinBoard::wire::RouteFields& fields, NameTable::Id from,
              const NameTable& names);

// The monitors other than `from` and not among `except`, as in RouteOf: for
// the router's own answers.
std::vector<NameTable::Id> MonitorsOf(const NameTable& names, NameTable::Id from,
                                      const std::vector<NameTable::Id>& except = {});

}  // namespace dorrit_tools
