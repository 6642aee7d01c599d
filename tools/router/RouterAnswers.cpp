/*
 * Builds the JSON packages the router sends in its own name. Both answers start as a copy of the
 * request, so members not overwritten here travel back to the sender, and MakeResponseOf then
 * turns the copy round; a null value means there is nothing to send. Name changes take two steps:
 * NameChangesOf turns a name table result into records, and NameChangeNotice makes one event per
 * record and monitor. The caller fills in the peers between the two, since the table results used
 * here carry only ids and names.
 */
#include "tools/router/RouterAnswers.h"

#include "tools/common/CivilTime.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

namespace dorrit_tools {

using TavrinBoard::wire::Flag;
using TavrinBoard::wire::StringMember;

const char kReportUndelivered[] = "ReportUndelivered";
const char kUndeliveredCode[] = "997";
const char kNameOwnerChanged[] = "NameOwnerChanged";

Json::Value PlatformAnswer(const Json::Value& package, bool* wantsList) {
  *wantsList = false;
  // The flag is already false here, so the caller can read it even after a null answer.
  if (StringMember(package, "MsgType") != "Request" || !Flag(package, "NeedResponse"))
    return Json::Value();
  Json::Value response = package;
  TavrinBoard::wire::MakeResponseOf(response, StringMember(package, "Sender"), "Platform");
  response["Result"] = "Success";
  // isObject must come before isMember, because jsoncpp does not accept isMember on a string,
  // number or array.
  const Json::Value& parameter = TavrinBoard::wire::Member(package, "Parameter");
  *wantsList = StringMember(package, "ReqType") == "Query" && parameter.isObject() &&
               parameter.isMember("Connections");
  return response;
}

Json::Value ConnectionList(const std::vector<ConnectionInfo>& connections) {
  Json::Value list(Json::arrayValue);
  for (const auto& c : connections) {
    Json::Value item(Json::objectValue);
    item["Name"] = c.name;
    item["Connection"] = c.id;
    item["Peer"] = c.peer;
    item["Since"] = UtcText(c.sinceUs);
    // The casts pick jsoncpp's own 64-bit types, so the constructor call stays unambiguous where
    // the standard types differ from them.
    item["SinceUs"] = Json::Int64(c.sinceUs);
    item["PackagesIn"] = Json::UInt64(c.packagesIn);
    item["PackagesOut"] = Json::UInt64(c.packagesOut);
    list.append(std::move(item));
  }
  return list;
}

Json::Value UndeliveredAnswer(const Json::Value& package, const std::string& why) {
  if (!package.isObject() || StringMember(package, "MsgType") != "Request" ||
      !Flag(package, kReportUndelivered))
    return Json::Value();
  Json::Value response = package;
  // Read from the request, because the Receiver of the response names the original sender once it
  // is turned round.
  const std::string receiver = StringMember(package, "Receiver");
  TavrinBoard::wire::MakeResponseOf(response, StringMember(package, "Sender"), "Platform");
  response["Result"] = "Failure";
  response["ErrCode"] = kUndeliveredCode;
  response["ErrMsg"] = why;
  response["Undelivered"] = receiver;
  return response;
}

Json::Value CopiesLostNotice(const std::string& monitor, uint64_t count) {
  Json::Value parameter(Json::objectValue);
  parameter["Action"] = "CopiesLost";
  parameter["Count"] = Json::UInt64(count);
  return TavrinBoard::wire::MakeRequest("Platform", monitor, "Event", parameter, false, 0);
}

}  // namespace dorrit_tools

namespace dorrit_tools {

// One registration can give two records, the take-over first. If connection 7 holds "A" and
// registers "B", held by 4, the result is "B" taken over from 4 by 7, then "A" renamed to "B" by
// 7, with givenBackTo as the new holder of "A" (0 for nobody).
std::vector<NameChange> NameChangesOf(const std::string& name, int id,
                                      const NameTable::Registration& registration) {
  std::vector<NameChange> changes;
  if (registration.again) return changes;
  if (registration.takenFrom != 0) {
    NameChange change;
    change.name = name;
    change.change = "taken over";
    change.connection = registration.takenFrom;
    change.newConnection = id;
    changes.push_back(std::move(change));
  }
  if (!registration.given.empty()) {
    NameChange change;
    change.name = registration.given;
    change.change = "renamed";
    change.connection = id;
    change.renamedTo = name;
    change.newConnection = registration.givenBackTo;
    changes.push_back(std::move(change));
  }
  return changes;
}

std::vector<NameChange> NameChangesOf(int id, const NameTable::Removal& removal,
                                      const std::string& why) {
  std::vector<NameChange> changes;
  // A connection that closes without freeing a name yields no record, so monitors hear nothing of
  // it.
  if (removal.freed.empty()) return changes;
  NameChange change;
  change.name = removal.freed;
  change.change = "left";
  change.connection = id;
  change.why = why;
  change.newConnection = removal.givenBackTo;
  changes.push_back(std::move(change));
  return changes;
}

Json::Value NameChangeNotice(const std::string& monitor, const NameChange& change) {
  Json::Value inner(Json::objectValue);
  inner["Name"] = change.name;
  inner["Change"] = change.change;
  inner["Connection"] = change.connection;
  inner["Peer"] = change.peer;
  // Optional members are left out rather than sent empty, so a reader can test for their presence.
  if (!change.why.empty()) inner["Why"] = change.why;
  if (!change.renamedTo.empty()) inner["RenamedTo"] = change.renamedTo;
  if (change.newConnection != 0) {
    inner["NewConnection"] = change.newConnection;
    inner["NewPeer"] = change.newPeer;
  }
  Json::Value parameter(Json::objectValue);
  parameter["Action"] = kNameOwnerChanged;
  parameter["Parameter"] = std::move(inner);
  return TavrinBoard::wire::MakeRequest("Platform", monitor, "Event", parameter, false, 0);
}

}  // namespace dorrit_tools
