#include "tools/router/RouterAnswers.h"

#include "tools/common/CivilTime.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

namespace dorrit_tools {

using TavrinBoard::wire::Flag;
using TavrinBoard::wire::StringMember;

const char kReportUndelivered[] = "ReportUndelivered";
const char kUndeliveredCode[] = "997";

Json::Value PlatformAnswer(const Json::Value& package, bool* wantsList) {
  *wantsList = false;
  if (StringMember(package, "MsgType") != "Request" || !Flag(package, "NeedResponse"))
    return Json::Value();
  Json::Value response = package;
  TavrinBoard::wire::MakeResponseOf(response, StringMember(package, "Sender"), "Platform");
  response["Result"] = "Success";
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
