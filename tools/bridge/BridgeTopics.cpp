#include "BridgeTopics.h"

#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/StatusKeys.h"
#include "tools/common/CivilTime.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace dorrit_bridge {

using dorrit_bus::CompactJson;
using dorrit_bus::Member;
using dorrit_bus::Text;

namespace {

// Keeps a topic level a single plain level: wildcards, separators and
// control characters become '_'.
std::string Level(const std::string& text) {
  std::string out = text.empty() ? std::string("Unknown") : text;
  for (char& c : out)
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return out;
}

bool Allowed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string Topic(const std::string& device, const std::string& leaf) {
  return "dorrit/" + device + "/" + leaf;
}

std::string IsoTime(int64_t us) { return dorrit_tools::UtcText(us); }

bool DecisionOf(const Json::Value& package, const std::string& platform, int64_t us, uint64_t seq,
                Decision* out) {
  if (!package.isObject() || Text(package, "Sender") != platform ||
      Text(package, "MsgType") != "Request")
    return false;
  const std::string reqType = Text(package, "ReqType");
  const Json::Value& param = Member(package, "Parameter");
  Json::Value payload(Json::objectValue);
  if (reqType == "Event") {
    out->action = Level(Text(param, "Action"));
    payload["kind"] = "event";
    payload["parameter"] = Member(param, "Parameter");
  } else if (reqType == "Ability") {
    const Json::Value& actions = Member(param, "Actions");
    std::string action;
    if (actions.isObject() && !actions.empty())
      action = Text(actions[actions.getMemberNames()[0]], "Action");
    out->action = Level(action);
    payload["kind"] = "ability";
    payload["parameter"] = param;
  } else {
    return false;
  }
  payload["time"] = IsoTime(us);
  payload["time_us"] = Json::Int64(us);
  payload["seq"] = Json::UInt64(seq);
  payload["action"] = out->action;
  payload["to"] = Text(package, "Receiver");
  out->payload = std::move(payload);
  return true;
}

bool MayChangeState(const Json::Value& package, const std::string& platform) {
  if (!package.isObject() || Text(package, "MsgType") != "Request") return false;
  const std::string reqType = Text(package, "ReqType");
  if (reqType == "Event" && Text(package, "Receiver") == platform) return true;
  return reqType == "RegTrace" && Text(package, "Sender") == platform;
}

Json::Value StateContent(const Json::Value& answer) {
  Json::Value state(Json::objectValue);
  if (!answer.isObject()) return state;
  for (const std::string& key : dorrit_bus::StatusKeys())
    if (answer.isMember(key)) state[key] = answer[key];
  return state;
}

Json::Value StateDocument(const Json::Value& answer, int64_t us) {
  Json::Value state = StateContent(answer);
  state["time"] = IsoTime(us);
  return state;
}

std::string FrontOf(const Json::Value& answer) {
  const std::string app = Text(answer, "CurrentApp");
  // An empty retained payload would delete the retained message.
  return app.empty() ? std::string(kNoFront) : app;
}

bool ParseCommand(const std::string& leaf, const std::string& body, const Settings& settings,
                  Command* out, std::string* reason) {
  Json::Value doc;
  std::string why;
  if (!dorrit_bus::ParseJson(body, &doc, &why) || !doc.isObject()) {
    *reason = "the body is not a JSON object";
    return false;
  }
  Command c;
  if (leaf == "event") {
    c.action = Text(doc, "action");
    if (c.action.empty()) {
      *reason = "no \"action\" in the body";
      return false;
    }
    c.parameter = Member(doc, "parameter");
    if (c.parameter.isNull()) c.parameter = Json::Value(Json::objectValue);
    if (!c.parameter.isObject()) {
      *reason = "\"parameter\" is not an object";
      return false;
    }
    if (!Allowed(settings.allowEvents, c.action)) {
      *reason = "action \"" + c.action + "\" is not allowed on this device";
      return false;
    }
  } else if (leaf == "query") {
    c.query = true;
    const Json::Value& keys = Member(doc, "keys");
    if (!keys.isArray() || keys.empty()) {
      *reason = "no \"keys\" array in the body";
      return false;
    }
    for (const auto& k : keys) {
      if (!k.isString() || k.asString().empty()) {
        *reason = "\"keys\" holds something other than names";
        return false;
      }
      if (!Allowed(settings.allowQueries, k.asString())) {
        *reason = "query \"" + k.asString() + "\" is not allowed on this device";
        return false;
      }
      c.keys.push_back(k.asString());
    }
  } else {
    *reason = "no command \"" + leaf + "\" (cmd/event or cmd/query)";
    return false;
  }
  *out = std::move(c);
  return true;
}

Json::Value CommandRequest(const Command& c, const std::string& sender,
                           const std::string& platform, unsigned timeout) {
  if (c.query)
    return dorrit_bus::MakeRequest(sender, platform, "Query", dorrit_bus::QueryParameter(c.keys),
                                   true, timeout);
  return dorrit_bus::MakeRequest(sender, platform, "Event",
                                 dorrit_bus::EventParameter(c.action, c.parameter), true, timeout);
}

std::string AnswerBody(const Json::Value& response) {
  Json::Value a(Json::objectValue);
  const std::string result = Text(response, "Result");
  a["ok"] = result == "Success";
  a["result"] = result;
  if (!Text(response, "ErrCode").empty()) a["errcode"] = Text(response, "ErrCode");
  if (!Text(response, "ErrMsg").empty()) a["errmsg"] = Text(response, "ErrMsg");
  const Json::Value& p = Member(response, "Parameter");
  if (!p.isNull()) a["parameter"] = p;
  return CompactJson(a);
}

std::string RefusalBody(const std::string& reason) {
  Json::Value a(Json::objectValue);
  a["ok"] = false;
  a["error"] = reason;
  return CompactJson(a);
}

std::string DroppedBody(uint64_t dropped, int64_t us) {
  Json::Value a(Json::objectValue);
  a["time"] = IsoTime(us);
  a["dropped"] = Json::UInt64(dropped);
  return CompactJson(a);
}

}  // namespace dorrit_bridge
