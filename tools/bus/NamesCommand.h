// `dorrit-bus names`: who is on the bus, from the router's own list of
// registered connections; and the check that keeps `--as` from taking a
// name another connection holds.
//
// The router answers a "Query" to "Platform" whose Parameter has the member
// "Connections" with, in Parameter.Connections, one object per registered
// connection other than the asking one: "Name", "Connection", "Peer",
// "Since", "SinceUs", "PackagesIn", "PackagesOut" (tools/router/Router.h).
#pragma once

#include "BusCli.h"

#include <json/json.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace dorrit_bus {

// The list as a table for people: name, since (UTC, and how long before
// nowUs), packages in and out, the router's connection number and peer.
std::string NamesTable(const Json::Value& connections, int64_t nowUs);

// The entry of `connections` named `name`, or null.
const Json::Value* FindName(const Json::Value& connections, const std::string& name);

// Asks the router for its list from a connection of its own (registered
// under a drawn name); false with a reason when there is no router or no
// list in the answer.
bool AskConnections(const Invocation& invocation, Json::Value* connections, std::string* reason);

// What changed between two of the router's lists, one line each:
// "+ NAME (connection N from PEER)" for a name that appeared, "- NAME (...)"
// for one that went, "~ NAME (connection M ...; held before by connection
// N ...)" for a name another connection took.
std::vector<std::string> NameChanges(const Json::Value& before, const Json::Value& now);

// Runs `names` (`--json`: the list as the router gave it; --watch: the
// changes as they are seen, until Ctrl+C).
int RunNames(const Invocation& invocation, std::ostream& out, std::ostream& err);

// Before a command that goes on the bus under --as NAME (`state`: under
// the reporting application's bus name): 0 when the name is free (or
// --force is given, or the command has no such name); 2 with one line on
// err naming who holds it. A router that cannot tell is let be.
int RefuseTakenName(const Invocation& invocation, std::ostream& err);

}  // namespace dorrit_bus
