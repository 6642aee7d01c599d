#include "tools/buscore/BusCommands.h"

#include "tools/buscore/BusWire.h"

#include <cstdio>
#include <ctime>

namespace dorrit_bus {

Json::Value QueryParameter(const std::vector<std::string>& keys) {
  Json::Value p(Json::objectValue);
  for (const auto& k : keys) p[k] = "";
  return p;
}

Json::Value EventParameter(const std::string& action, const Json::Value& inner) {
  Json::Value p(Json::objectValue);
  p["Action"] = action;
  p["Parameter"] = inner.isNull() ? Json::Value(Json::objectValue) : inner;
  return p;
}

bool AddKeyValues(const std::vector<std::string>& pairs, Json::Value* object, std::string* error) {
  if (!object->isObject()) *object = Json::Value(Json::objectValue);
  for (const auto& kv : pairs) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) {
      if (error) *error = "expected KEY=VALUE, got \"" + kv + "\"";
      return false;
    }
    (*object)[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return true;
}

bool StateParameter(const std::string& phase, int count, const Json::Value& status,
                    Json::Value* out, std::string* error) {
  Json::Value p(Json::objectValue);
  if (phase == "start") {
    p["State"] = "Activate";
    p["BusinessStatus"] = "Start";
  } else if (phase == "stop") {
    p["State"] = "UnActivate";
    p["BusinessStatus"] = "Stop";
    p["BusinessCnt"] = count;
  } else {
    if (error) *error = "the phase is start or stop, not \"" + phase + "\"";
    return false;
  }
  if (!status.isNull() && !status.isObject()) {
    if (error) *error = "the status members must be an object";
    return false;
  }
  if (status.isObject()) {
    for (const auto& key : status.getMemberNames()) {
      if (key == "State" || key == "BusinessStatus" || key == "BusinessCnt") {
        if (error) *error = "\"" + key + "\" is set by start/stop and --count";
        return false;
      }
      p[key] = status[key];
    }
  }
  *out = std::move(p);
  return true;
}

Json::Value StateRequest(const std::string& app, const std::string& platform,
                         const Json::Value& inner) {
  return MakeRequest(BusinessName(app), platform, "Event", EventParameter("StateChanged", inner),
                     false, 0);
}

std::string AbilitySummary(const Json::Value& parameter) {
  const Json::Value& actions = Member(parameter, "Actions");
  if (!actions.isObject()) return "(no Actions)";
  std::string out;
  for (const auto& app : actions.getMemberNames()) {
    if (!out.empty()) out += ",";
    out += app + "." + Text(actions[app], "Action");
  }
  return out.empty() ? "(empty Actions)" : out;
}

namespace {

std::string Cut(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  return text.substr(0, width > 3 ? width - 3 : 0) + "...";
}

std::string Keys(const Json::Value& object) {
  if (!object.isObject()) return "";
  std::string out;
  for (const auto& k : object.getMemberNames()) out += (out.empty() ? "" : ",") + k;
  return out;
}

}  // namespace

std::string DescribePackage(const Json::Value& p, size_t width) {
  if (!p.isObject()) return "(not a package) " + Cut(CompactJson(p), width);
  const std::string msgType = Text(p, "MsgType");
  const std::string reqType = Text(p, "ReqType");
  std::string line = Text(p, "Sender") + " -> " + Text(p, "Receiver") + "  " + msgType + " " +
                     reqType + "  ";
  const Json::Value& param = Member(p, "Parameter");
  if (msgType == "Request") {
    if (reqType == "Event") {
      line += Text(param, "Action");
      const Json::Value& inner = Member(param, "Parameter");
      if (!inner.isNull() && !(inner.isObject() && inner.empty()))
        line += " " + Cut(CompactJson(inner), width);
    } else if (reqType == "Query") {
      line += Keys(param);
    } else if (reqType == "Ability") {
      line += AbilitySummary(param);
      const Json::Value& actions = Member(param, "Actions");
      if (actions.isObject() && actions.size() == 1) {
        Json::Value entry = actions[actions.getMemberNames()[0]];
        if (entry.isObject()) entry.removeMember("Action");
        if (entry.isObject() && !entry.empty()) line += " " + Cut(CompactJson(entry), width);
      }
    } else if (reqType == "RegTrace") {
      line += "registration";
    } else if (!param.isNull()) {
      line += Cut(CompactJson(param), width);
    }
    if (Flag(p, "NeedResponse")) line += "  (wants a response)";
  } else {
    const std::string result = Text(p, "Result");
    line += result.empty() ? "(no Result)" : result;
    if (result != "Success") {
      const std::string code = Text(p, "ErrCode"), msg = Text(p, "ErrMsg");
      if (!code.empty() || !msg.empty()) line += " " + code + " " + msg;
    }
    if (!param.isNull()) line += " " + Cut(CompactJson(param), width);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ClockText(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // The tools are single-threaded where they print; std::localtime is enough.
  const std::tm* local = std::localtime(&t);
  std::tm tm = local ? *local : std::tm{};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      when.time_since_epoch()).count() % 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  return buf;
}

}  // namespace dorrit_bus
