#include "BridgeTopics.h"

#include "Utf8Text.h"

#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/StatusKeys.h"
#include "tools/common/CivilTime.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace dorrit_bridge {

using dorrit_bus::CompactJson;
using dorrit_bus::Member;
using dorrit_bus::Text;

namespace {

// Names must match exactly, and an empty list allows nothing.
bool Allowed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string Topic(const std::string& device, const std::string& leaf) {
  return "dorrit/" + device + "/" + leaf;
}

std::string Level(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = Utf8SequenceLength(text, i);
    const bool control = c < 0x20 || c == 0x7f ||
                         (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (n == 0 || control || c == '/' || c == '+' || c == '#') {
      if (out.size() + 1 > kLevelMaxBytes) break;
      out += '_';
      i += n == 0 ? 1 : n;
      continue;
    }
    if (out.size() + n > kLevelMaxBytes) break;
    out.append(text, i, n);
    i += n;
  }
  return out.empty() ? std::string("Unknown") : out;
}

std::string Printable(const std::string& text, size_t most) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (out.size() >= most) {
      out += "...";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    else out += static_cast<char>(c);
  }
  return out;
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
  payload["to"] = dorrit_bus::AppName(Text(package, "Receiver"));
  out->payload = std::move(payload);
  return true;
}

// The direction differs by type: an event counts when the platform receives it, a RegTrace when
// the platform sends it. A "Query" request is neither and gives false.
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
  if (state.isMember("CurrentApp") && state["CurrentApp"].isString())
    state["CurrentApp"] = dorrit_bus::AppName(state["CurrentApp"].asString());
  return state;
}

Json::Value StateDocument(const Json::Value& answer, int64_t us) {
  Json::Value state = StateContent(answer);
  state["time"] = IsoTime(us);
  return state;
}

std::string FrontOf(const Json::Value& answer, const std::string& broughtForward) {
  const std::string app = dorrit_bus::AppName(Text(answer, "CurrentApp"));
  return app.empty() ? broughtForward : app;
}

std::string FrontDocument(const std::string& app, int64_t us) {
  Json::Value front(Json::objectValue);
  front["time"] = IsoTime(us);
  front["app"] = app.empty() ? Json::Value() : Json::Value(app);
  return CompactJson(front);
}

std::string BroughtForward(const Json::Value& package, const std::string& platform) {
  if (!package.isObject() || Text(package, "Sender") != platform ||
      Text(package, "MsgType") != "Request" || Text(package, "ReqType") != "Event" ||
      Text(Member(package, "Parameter"), "Action") != "Activate")
    return "";
  const std::string to = Text(package, "Receiver");
  if (to.empty() || to == "All" || to == "Platform") return "";
  return dorrit_bus::AppName(to);
}

bool StartReport(const Json::Value& package, const std::string& platform) {
  if (!package.isObject() || Text(package, "Receiver") != platform ||
      Text(package, "MsgType") != "Request" || Text(package, "ReqType") != "Event")
    return false;
  const Json::Value& param = Member(package, "Parameter");
  const Json::Value& inner = Member(param, "Parameter");
  return Text(param, "Action") == "StateChanged" && Text(inner, "State") == "Activate" &&
         Text(inner, "BusinessStatus") == "Start";
}

bool ParseStrictObject(const std::string& body, Json::Value* out, std::string* reason) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["collectComments"] = false;
  builder["allowSpecialFloats"] = false;
  builder["stackLimit"] = 64;
  std::string errors;
  Json::Value value;
  bool ok = false;
  try {
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ok = reader->parse(body.data(), body.data() + body.size(), &value, &errors);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (!ok || !value.isObject()) {
    std::string first = errors.substr(0, errors.find('\n'));
    *reason = "the body is not one JSON object" + (first.empty() ? std::string() : ": " + first);
    return false;
  }
  *out = std::move(value);
  return true;
}

bool ParseCommand(const std::string& leaf, const std::string& body, const Settings& settings,
                  int64_t nowUs, Command* out, std::string* reason) {
  Json::Value doc;
  if (!ParseStrictObject(body, &doc, reason)) return false;
  if (doc.isMember("time_us")) {
    const Json::Value& t = doc["time_us"];
    if (!t.isIntegral()) {
      *reason = "\"time_us\" is not a whole number of microseconds";
      return false;
    }
    const double age = (static_cast<double>(nowUs) - static_cast<double>(t.asInt64())) / 1e6;
    if (age > settings.commandMaxAge) {
      *reason = "the command is " + std::to_string(static_cast<int64_t>(age)) +
                " s old, older than command_max_age " + std::to_string(settings.commandMaxAge) + " s";
      return false;
    }
    if (-age > settings.commandMaxAge) {
      *reason = "the command's time_us lies " + std::to_string(static_cast<int64_t>(-age)) +
                " s ahead of the device's clock";
      return false;
    }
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
                           const std::string& platform, unsigned timeout, const std::string& key) {
  Json::Value request =
      c.query ? dorrit_bus::MakeRequest(sender, platform, "Query",
                                        dorrit_bus::QueryParameter(c.keys), true, timeout)
              : dorrit_bus::MakeRequest(sender, platform, "Event",
                                        dorrit_bus::EventParameter(c.action, c.parameter), true,
                                        timeout);
  request["Sequence"] = key;
  return request;
}

// Only the exact result "Success" gives ok true; a missing result gives false. "result" is always
// in the body, while the error fields appear only when they have text.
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
