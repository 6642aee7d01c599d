#include "Scenario.h"

#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/common/Nearest.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace dorrit_bus {

namespace {

// Typed access to the members of one step. A getter leaves *out untouched when the member is
// absent or null, so the defaults of Step survive, and returns false with the error set when the
// type is wrong. It holds a reference to the step's JSON and must not outlive it.
struct Reader {
  const Json::Value& step;
  std::string* error;
  size_t index;

  bool Fail(const std::string& why) const {
    if (error) *error = "step " + std::to_string(index) + ": " + why;
    return false;
  }
  // Optional string member; false (with the error set) when present but not a string.
  bool Str(const char* key, std::string* out, bool required = false) const {
    const Json::Value& v = Member(step, key);
    // An explicit null counts as missing, but "" does not, even when required; callers that need a
    // non-empty text test for it themselves.
    if (v.isNull()) return required ? Fail(std::string("\"") + key + "\" is missing") : true;
    if (!v.isString()) return Fail(std::string("\"") + key + "\" must be a text");
    *out = v.asString();
    return true;
  }
  bool Bool(const char* key, bool* out) const {
    const Json::Value& v = Member(step, key);
    if (v.isNull()) return true;
    if (!v.isBool()) return Fail(std::string("\"") + key + "\" must be true or false");
    *out = v.asBool();
    return true;
  }
  bool Seconds(const char* key, double* out) const {
    const Json::Value& v = Member(step, key);
    if (v.isNull()) return true;
    // The type is tested first because asDouble throws on a text. Refusing negative numbers keeps
    // -1 free to mean that "within" was not given.
    if (!v.isNumeric() || v.asDouble() < 0 || !std::isfinite(v.asDouble()))
      return Fail(std::string("\"") + key + "\" must be a number of seconds >= 0");
    *out = v.asDouble();
    return true;
  }
  bool Object(const char* key, Json::Value* out) const {
    const Json::Value& v = Member(step, key);
    if (v.isNull()) return true;
    if (!v.isObject()) return Fail(std::string("\"") + key + "\" must be an object");
    *out = v;
    return true;
  }
};

// The members each kind of step may hold: any other is a typo that would
// otherwise be ignored (an "expcet" that never checks anything).
const std::vector<std::string>& MembersOf(Step::Kind kind) {
  static const std::vector<std::string> kSay{"say"}, kState{"state", "phase", "count", "status"},
      kEvent{"event", "as", "to", "parameter", "wait"}, kQuery{"query", "as", "to", "expect", "within"},
      kExpectEvent{"expect", "to", "from", "action", "parameter", "within", "absent"},
      kExpectAbility{"expect", "app", "to", "action", "parameter", "within", "absent"},
      kPause{"pause"}, kWrite{"write", "append", "text"};
  switch (kind) {
    case Step::Kind::Say: return kSay;
    case Step::Kind::State: return kState;
    case Step::Kind::Event: return kEvent;
    case Step::Kind::Query: return kQuery;
    case Step::Kind::ExpectEvent: return kExpectEvent;
    case Step::Kind::ExpectAbility: return kExpectAbility;
    case Step::Kind::Pause: return kPause;
    case Step::Kind::Write: break;
  }
  return kWrite;
}

bool ParseStepKind(const Json::Value& j, size_t index, Step* s, std::string* error);

bool ParseStep(const Json::Value& j, size_t index, Step* s, std::string* error) {
  if (!ParseStepKind(j, index, s, error)) return false;
  const std::vector<std::string>& known = MembersOf(s->kind);
  for (const auto& name : j.getMemberNames())
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string all;
      for (const auto& k : known) all += (all.empty() ? "" : ", ") + k;
      return Reader{j, error, index}.Fail("unknown member \"" + name + "\"" +
                                          dorrit_tools::DidYouMean(name, known) + " (this step takes " +
                                          all + ")");
    }
  return true;
}

bool ParseStepKind(const Json::Value& j, size_t index, Step* s, std::string* error) {
  Reader r{j, error, index};
  s->index = index;
  if (!j.isObject()) return r.Fail("a step is an object");
  if (j.isMember("say")) {
    s->kind = Step::Kind::Say;
    return r.Str("say", &s->text, true);
  }
  if (j.isMember("state")) {
    s->kind = Step::Kind::State;
    if (!r.Str("state", &s->app, true) || !r.Str("phase", &s->text, true)) return false;
    if (s->app.empty()) return r.Fail("\"state\" names the reporting application");
    if (s->text != "start" && s->text != "stop") return r.Fail("\"phase\" is start or stop");
    const Json::Value& count = Member(j, "count");
    if (!count.isNull()) {
      if (!count.isInt()) return r.Fail("\"count\" must be an integer");
      s->count = count.asInt();
    }
    return r.Object("status", &s->parameter);
  }
  if (j.isMember("event")) {
    s->kind = Step::Kind::Event;
    if (!r.Str("event", &s->action, true) || !r.Str("as", &s->app) || !r.Str("to", &s->to) ||
        !r.Bool("wait", &s->wait))
      return false;
    if (s->action.empty()) return r.Fail("\"event\" names the action");
    s->parameter = Member(j, "parameter");
    return true;
  }
  if (j.isMember("query")) {
    s->kind = Step::Kind::Query;
    const Json::Value& keys = j["query"];
    if (!keys.isArray() || keys.empty()) return r.Fail("\"query\" is a list of keys");
    for (const auto& k : keys) {
      if (!k.isString()) return r.Fail("query keys are texts");
      s->keys.push_back(k.asString());
    }
    if (!r.Str("as", &s->app) || !r.Str("to", &s->to) || !r.Object("expect", &s->expect))
      return false;
    return r.Seconds("within", &s->within);
  }
  if (j.isMember("expect")) {
    std::string what;
    if (!r.Str("expect", &what, true)) return false;
    if (what == "event") {
      s->kind = Step::Kind::ExpectEvent;
      if (!r.Str("to", &s->to, true) || !r.Str("from", &s->from)) return false;
    } else if (what == "ability") {
      s->kind = Step::Kind::ExpectAbility;
      s->app = "Platform";
      if (!r.Str("app", &s->app) || !r.Str("to", &s->to)) return false;
    } else {
      return r.Fail("\"expect\" is \"event\" or \"ability\"");
    }
    if (!r.Str("action", &s->action) || !r.Bool("absent", &s->absent) ||
        !r.Seconds("within", &s->within))
      return false;
    s->parameter = Member(j, "parameter");
    return true;
  }
  if (j.isMember("pause")) {
    s->kind = Step::Kind::Pause;
    s->within = 0;
    if (!Member(j, "pause").isNumeric()) return r.Fail("\"pause\" is a number of seconds");
    return r.Seconds("pause", &s->within);
  }
  if (j.isMember("write")) {
    s->kind = Step::Kind::Write;
    if (!r.Str("write", &s->text, true)) return false;
    if (j.isMember("append")) {
      s->append = true;
      return r.Str("append", &s->content, true);
    }
    return r.Str("text", &s->content, true);
  }
  static const std::vector<std::string> kKinds{"say", "state", "event", "query", "expect", "pause", "write"};
  const std::vector<std::string> names = j.getMemberNames();
  std::string hint;
  for (const auto& name : names) {
    hint = dorrit_tools::DidYouMean(name, kKinds);
    if (!hint.empty()) return r.Fail("unknown step \"" + name + "\"" + hint);
  }
  return r.Fail((names.empty() ? std::string("an empty step") : "unknown step \"" + names.front() + "\"") +
                " (say, state, event, query, expect, pause or write)");
}

}  // namespace

bool ParseScenario(const Json::Value& doc, Scenario* out, std::string* error) {
  Scenario sc;
  if (!doc.isObject()) {
    if (error) *error = "a scenario is a JSON object with \"steps\"";
    return false;
  }
  static const std::vector<std::string> kMembers{"platform", "timeout", "steps"};
  for (const auto& name : doc.getMemberNames())
    if (std::find(kMembers.begin(), kMembers.end(), name) == kMembers.end()) {
      if (error)
        *error = "unknown member \"" + name + "\"" + dorrit_tools::DidYouMean(name, kMembers) +
                 " (a scenario holds platform, timeout and steps)";
      return false;
    }
  const Json::Value& platform = Member(doc, "platform");
  if (!platform.isNull()) {
    if (!platform.isString() || platform.asString().empty()) {
      if (error) *error = "\"platform\" must be a bus name";
      return false;
    }
    sc.platform = platform.asString();
  }
  const Json::Value& timeout = Member(doc, "timeout");
  if (!timeout.isNull()) {
    if (!timeout.isNumeric() || timeout.asDouble() <= 0) {
      if (error) *error = "\"timeout\" must be a positive number of seconds";
      return false;
    }
    sc.timeout = timeout.asDouble();
  }
  const Json::Value& steps = Member(doc, "steps");
  if (!steps.isArray()) {
    if (error) *error = "\"steps\" must be a list";
    return false;
  }
  for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
    Step s;
    if (!ParseStep(steps[i], i + 1, &s, error)) return false;
    sc.steps.push_back(std::move(s));
  }
  *out = std::move(sc);
  return true;
}

// Recurses along `expected`, so extra object members in `actual` are ignored: {"a":1} matches
// {"a":1,"b":2}, and {} matches any object.
bool SubsetMatch(const Json::Value& expected, const Json::Value& actual) {
  if (expected.isObject()) {
    if (!actual.isObject()) return false;
    for (const auto& key : expected.getMemberNames()) {
      // find tells a missing member from a null one: {"a":null} needs "a" to be present and null.
      const Json::Value* a = actual.find(key.data(), key.data() + key.size());
      if (!a || !SubsetMatch(expected[key], *a)) return false;
    }
    return true;
  }
  if (expected.isArray()) {
    // Arrays must have equal length, so [1] does not match [1,2]; objects inside them are still
    // subsets, so [{"a":1}] matches [{"a":1,"b":2}].
    if (!actual.isArray() || actual.size() != expected.size()) return false;
    for (Json::ArrayIndex i = 0; i < expected.size(); ++i)
      if (!SubsetMatch(expected[i], actual[i])) return false;
    return true;
  }
  // Numbers come before the type test, which would keep 5 and 5.0 apart because JsonCpp stores
  // them as different types.
  if (expected.isNumeric() && !expected.isBool())
    return actual.isNumeric() && !actual.isBool() && expected.asDouble() == actual.asDouble();
  if (expected.type() != actual.type()) return false;
  return expected == actual;
}

bool MatchesExpectation(const Step& step, const Json::Value& p) {
  // Only requests can meet an expectation; the answers that the monitor also sees are passed over
  // here.
  if (!p.isObject() || Text(p, "MsgType") != "Request") return false;
  const Json::Value& param = Member(p, "Parameter");
  if (step.kind == Step::Kind::ExpectEvent) {
    if (Text(p, "ReqType") != "Event") return false;
    if (Text(p, "Receiver") != BusinessName(step.to)) return false;
    if (!step.from.empty() && Text(p, "Sender") != BusinessName(step.from)) return false;
    if (!step.action.empty() && Text(param, "Action") != step.action) return false;
    // An event is nested: the action is at Parameter.Action and the subset applies to
    // Parameter.Parameter, not to the outer object.
    return step.parameter.isNull() || SubsetMatch(step.parameter, Member(param, "Parameter"));
  }
  if (step.kind == Step::Kind::ExpectAbility) {
    if (Text(p, "ReqType") != "Ability") return false;
    if (!step.to.empty() && Text(p, "Receiver") != step.to) return false;
    // A capability call holds one entry per name under Parameter.Actions. The subset applies to
    // the whole entry, so it may name "Action" as well.
    const Json::Value& entry = Member(Member(param, "Actions"), step.app.c_str());
    if (!entry.isObject()) return false;
    if (!step.action.empty() && Text(entry, "Action") != step.action) return false;
    return step.parameter.isNull() || SubsetMatch(step.parameter, entry);
  }
  // Steps that are not expectations match no package.
  return false;
}

std::string DescribeStep(const Step& s) {
  std::ostringstream o;
  auto json = [](const Json::Value& v) { return CompactJson(v); };
  // There is no default case, so compilers that check enum switches can point here when a Kind is
  // added.
  switch (s.kind) {
    case Step::Kind::Say:
      o << s.text;
      break;
    case Step::Kind::State:
      o << s.app << " reports " << s.text;
      if (s.text == "stop") o << " (BusinessCnt " << s.count << ")";
      if (s.parameter.isObject())
        for (const auto& k : s.parameter.getMemberNames())
          o << " " << k << "=" << Text(s.parameter, k.c_str());
      break;
    case Step::Kind::Event:
      o << (s.app.empty() ? std::string("player") : s.app) << " raises " << s.action << " to "
        << (s.to.empty() ? std::string("the platform") : s.to);
      if (!s.parameter.isNull()) o << " " << json(s.parameter);
      if (s.wait) o << ", waiting for the answer";
      break;
    case Step::Kind::Query: {
      o << (s.app.empty() ? std::string("player") : s.app) << " asks "
        << (s.to.empty() ? std::string("the platform") : s.to) << " for";
      for (const auto& k : s.keys) o << " " << k;
      break;
    }
    case Step::Kind::ExpectEvent:
      o << (s.absent ? "no " : "") << "event " << (s.action.empty() ? "(any)" : s.action)
        << " to " << s.to;
      if (!s.from.empty()) o << " from " << s.from;
      if (!s.parameter.isNull()) o << " with " << json(s.parameter);
      break;
    case Step::Kind::ExpectAbility:
      o << (s.absent ? "no " : "") << "capability call " << s.app << "."
        << (s.action.empty() ? "(any)" : s.action);
      if (!s.to.empty()) o << " to " << s.to;
      if (!s.parameter.isNull()) o << " with " << json(s.parameter);
      break;
    case Step::Kind::Pause:
      o << "pause " << s.within << " s";
      break;
    case Step::Kind::Write:
      // The path is shown as written in the scenario, with any ${NAME} still in it.
      o << (s.append ? "append to " : "write ") << s.text;
      break;
  }
  return o.str();
}

std::string ExpandVariables(const std::string& text,
                            const std::function<std::string(const std::string&)>& lookup) {
  std::string out;
  size_t i = 0;
  // i marks the start of the text not yet copied. For "a${X}b", open is 1 and close is 4, so "a"
  // is copied, "X" is looked up and i becomes 5; the append after the loop adds "b".
  while (i < text.size()) {
    const size_t open = text.find("${", i);
    if (open == std::string::npos) break;
    const size_t close = text.find('}', open + 2);
    // A "${" without a closing brace is no variable: the rest, from i on, is copied as it stands.
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    // The value goes straight to the output and is not scanned again, so a "${" inside it stays
    // literal.
    out += lookup(text.substr(open + 2, close - open - 2));
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

}  // namespace dorrit_bus
