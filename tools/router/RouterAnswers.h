// The packages the router makes itself: its answer to a request addressed
// to "Platform", the list of who is on the bus, and the answer to a request
// it drops when its sender asked for one. Pure; any thread.
#pragma once

#include "tools/router/NameTable.h"

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dorrit_tools {

// One registered connection as "who is on the bus" lists it.
struct ConnectionInfo {
  std::string name;
  int id = 0;
  std::string peer;        // address:port
  int64_t sinceUs = 0;     // when it got its name, microseconds since the epoch
  uint64_t packagesIn = 0;
  uint64_t packagesOut = 0;
};

// The answer to a package addressed to "Platform": for a Request whose
// NeedResponse is set (true or a non-zero number), a copy with the ends
// swapped (Sender "Platform"), MsgType "Response" and Result "Success";
// null for anything else. *wantsList tells that it is a "Query" whose
// Parameter has the member "Connections" (fill it with ConnectionList).
Json::Value PlatformAnswer(const Json::Value& package, bool* wantsList);

// Parameter.Connections: one object per connection, in the given order,
// with "Name", "Connection", "Peer", "Since" (UTC text), "SinceUs",
// "PackagesIn" and "PackagesOut".
Json::Value ConnectionList(const std::vector<ConnectionInfo>& connections);

// The member a sender sets on a request to hear at once that the router
// dropped it.
extern const char kReportUndelivered[];  // "ReportUndelivered"
// The ErrCode of that answer: the receiver is not on the bus.
extern const char kUndeliveredCode[];    // "997"

// The answer to a request the router dropped, when its sender asked with
// "ReportUndelivered": a copy with MsgType "Response", Sender "Platform",
// Receiver the request's Sender, Result "Failure", ErrCode "997", ErrMsg
// `why`, and "Undelivered" the Receiver as sent. Null when the package is
// no Request or did not ask.
Json::Value UndeliveredAnswer(const Json::Value& package, const std::string& why);

// What a monitor hears after it lost copies while it was behind: an event
// from "Platform" to it, Parameter {"Action": "CopiesLost", "Count": count}.
Json::Value CopiesLostNotice(const std::string& monitor, uint64_t count);

// A name that left its connection, as the monitors hear of it (they see a
// name come by its registration, and hear here when it goes or passes to
// another connection).
struct NameChange {
  std::string name;
  std::string change;        // "left" (its connection closed), "renamed" (it
                             // registered another name), "taken over" (another
                             // connection registered it)
  int connection = 0;        // the connection that held it
  std::string peer;          // its address:port
  std::string why;           // "left": why the connection closed
  std::string renamedTo;     // "renamed": the name it took instead
  int newConnection = 0;     // who holds it now (0: nobody)
  std::string newPeer;
};

// What a registration by connection `id` of `name` did to the names others
// held (a take-over), and to its own old name (renamed); what closing
// connection `id` for `why` did to its name. Peers are left to the caller.
std::vector<NameChange> NameChangesOf(const std::string& name, int id,
                                      const NameTable::Registration& registration);
std::vector<NameChange> NameChangesOf(int id, const NameTable::Removal& removal,
                                      const std::string& why);

// The Action of that notice.
extern const char kNameOwnerChanged[];  // "NameOwnerChanged"

// The notice to one monitor: an event from "Platform" to it that asks for no
// answer, Parameter {"Action": "NameOwnerChanged", "Parameter": {"Name",
// "Change", "Connection", "Peer", and "Why", "RenamedTo", "NewConnection",
// "NewPeer" where they apply}}. A reader that does not know it sees one more
// event from the router.
Json::Value NameChangeNotice(const std::string& monitor, const NameChange& change);

}  // namespace dorrit_tools
