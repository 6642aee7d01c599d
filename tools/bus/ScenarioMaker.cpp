#include "ScenarioMaker.h"

#include "tools/buscore/BusWire.h"
#include "tools/buscore/NameNotice.h"
#include "tools/common/OutputFile.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace dorrit_bus {

namespace {

// A name counts as prefixed when AppName changes it. Names that AppName returns as they are, such
// as those of tools, therefore have no short form a scenario could use.
bool HasPrefix(const std::string& name) { return AppName(name) != name; }

// A receiver as a scenario names it ("All", or the application without
// "Business_"); "" when the scenario cannot name it.
std::string ScenarioName(const std::string& busName) {
  // An empty receiver is treated as a broadcast, so a returned "" can only mean a name that cannot
  // be expressed.
  if (busName == "All" || busName.empty()) return "All";
  return HasPrefix(busName) ? AppName(busName) : "";
}

// Null, {} and [] are empty; a scalar such as 0, false or "" is not, and stays in the scenario.
bool IsEmpty(const Json::Value& v) {
  return v.isNull() || ((v.isObject() || v.isArray()) && v.empty());
}

// One application request with what the platform did about it; it becomes one sending step
// followed by its expectations.
struct Draft {
  Json::Value request;
  // Also true for "All" and for an empty receiver; only such drafts get "absent" expectations.
  bool toPlatform = false;
  Json::Value answer;  // null until the platform answers
  // Not owned: these point at packages inside the Recording passed to MakeScenario.
  std::vector<const Json::Value*> reactions;
};

// The start/stop form of a report, as a "state" step; false for any other form.
bool StateStep(const Json::Value& request, Json::Value* step) {
  const Json::Value& param = Member(request, "Parameter");
  const Json::Value& inner = Member(param, "Parameter");
  const std::string sender = Text(request, "Sender");
  // A report that wants a response is left to the "event" form, where SendingStep can add "wait".
  // On every false return *step is untouched, so the caller can go on to build another form.
  if (Text(param, "Action") != "StateChanged" || !inner.isObject() || !HasPrefix(sender) ||
      Flag(request, "NeedResponse"))
    return false;
  const std::string state = Text(inner, "State"), business = Text(inner, "BusinessStatus");
  const Json::Value& count = Member(inner, "BusinessCnt");
  Json::Value s(Json::objectValue);
  s["state"] = AppName(sender);
  if (state == "Activate" && business == "Start" && count.isNull()) {
    s["phase"] = "start";
  } else if (state == "UnActivate" && business == "Stop" && (count.isNull() || count.isInt())) {
    s["phase"] = "stop";
    // A stop without BusinessCnt is written as count 0. A start that carries a count is refused
    // above, as the "start" phase has no place for it.
    s["count"] = count.isNull() ? 0 : count.asInt();
  } else {
    return false;
  }
  Json::Value status(Json::objectValue);
  // Members beyond the three already read are kept under "status", so the short form loses nothing
  // of the inner parameter.
  for (const auto& key : inner.getMemberNames())
    if (key != "State" && key != "BusinessStatus" && key != "BusinessCnt") status[key] = inner[key];
  if (!status.empty()) s["status"] = status;
  *step = std::move(s);
  return true;
}

// Tests the part of the name before `end`, which lets a caller look at a shorter piece without
// copying it. The loop may count one digit past maxDigits, so that a longer run fails instead of
// matching by its tail. At least one character must stand before the dash: "Monitor-004512" passes
// with 6 and 6, "-004512" does not.
bool EndsInDashDigits(const std::string& name, size_t end, size_t minDigits, size_t maxDigits) {
  size_t digits = 0;
  while (digits < end && digits <= maxDigits && std::isdigit(static_cast<unsigned char>(name[end - 1 - digits])))
    ++digits;
  return digits >= minDigits && digits <= maxDigits && digits + 1 < end && name[end - 1 - digits] == '-';
}

bool IsDrawnName(const std::string& name) {
  if (EndsInDashDigits(name, name.size(), 6, 6)) return true;
  // For "dorrit-bus-371240-2" the last dash is at 17: one digit follows it, and the piece ending
  // at 17 closes with a dash and six digits, so the name is drawn.
  const size_t dash = name.rfind('-');
  return dash != std::string::npos && EndsInDashDigits(name, name.size(), 1, 3) &&
         EndsInDashDigits(name, dash, 6, 6);
}

// Leaves out of an expected value the texts that carry something every run
// draws afresh: the handled request's SessionId or Sequence, or the name of
// a client registered under a drawn name.
void Scrub(Json::Value* v, const std::vector<std::string>& fresh) {
  if (v->isObject()) {
    // getMemberNames returns a list of its own, so members can be removed during the loop.
    for (const auto& key : v->getMemberNames()) {
      Json::Value& member = (*v)[key];
      bool drop = false;
      // A match anywhere in the text drops the member: with "371240" among the fresh texts,
      // "client-371240/a" goes. Empty fresh texts are passed over, because find("") succeeds in
      // every string and would drop them all.
      if (member.isString())
        for (const auto& f : fresh) drop = drop || (!f.empty() && member.asString().find(f) != std::string::npos);
      if (drop)
        v->removeMember(key);
      else
        Scrub(&member, fresh);
    }
  } else if (v->isArray()) {
    for (auto& e : *v) Scrub(&e, fresh);
  }
}

// The sending step of a request; false when no step can send it.
bool SendingStep(const Draft& d, const std::string& platform, const std::vector<std::string>& drawn,
                 Json::Value* step) {
  const Json::Value& p = d.request;
  const std::string sender = Text(p, "Sender"), receiver = Text(p, "Receiver");
  const std::string type = Text(p, "ReqType");
  const Json::Value& param = Member(p, "Parameter");
  const bool answeredWell = Text(d.answer, "Result") == "Success";
  // The state form is tried first; a report that does not fit it falls through to the "event" form
  // below.
  if (receiver == platform && StateStep(p, step)) return true;
  Json::Value s(Json::objectValue);
  if (type == "Event") {
    if (!Member(param, "Action").isString() || Text(param, "Action").empty()) return false;
    s["event"] = Text(param, "Action");
    if (!IsEmpty(Member(param, "Parameter"))) s["parameter"] = param["Parameter"];
    // Only a recorded Success earns a "wait"; after a refusal or silence the step carries none.
    if (receiver == platform && Flag(p, "NeedResponse") && answeredWell) s["wait"] = true;
  } else if (type == "Query" && receiver == platform && param.isObject()) {
    Json::Value keys(Json::arrayValue);
    // Only the member names are kept as keys; the values sent with them are not.
    for (const auto& k : param.getMemberNames()) keys.append(k);
    s["query"] = keys;
    const Json::Value& got = Member(d.answer, "Parameter");
    if (answeredWell && got.isObject() && !got.empty()) {
      // The answer is copied before scrubbing, so the draft keeps the package as recorded.
      s["expect"] = got;
      Scrub(&s["expect"], drawn);
    }
  } else {
    return false;
  }
  if (HasPrefix(sender)) s["as"] = AppName(sender);
  if (receiver != platform) {
    const std::string to = ScenarioName(receiver);
    // Refusing here drops the whole step, and the caller then counts the request and its reactions
    // as skipped.
    if (to.empty()) return false;
    s["to"] = to;
  }
  *step = std::move(s);
  return true;
}

// A name a tool drew at random for itself ("dorrit-bus-371240",
// "Monitor-004512", "dorrit-bus-371240-2" of a bench client): a dash and six
// digits, then at most a dash and a client number. The next run draws another.
// What a reaction of the platform is matched by: (kind, receiver or entry, action).
using Decision = std::tuple<std::string, std::string, std::string>;

// Yields two things from one reaction: the key it is compared by and the step that expects it. The
// key leaves out the parameter, so reactions differing only there count as the same decision.
bool DecisionOf(const Json::Value& p, const Json::Value& cause, const std::vector<std::string>& drawn,
                Decision* d, Json::Value* expect) {
  const Json::Value& param = Member(p, "Parameter");
  const std::string type = Text(p, "ReqType");
  Json::Value e(Json::objectValue);
  if (type == "Event") {
    const std::string to = ScenarioName(Text(p, "Receiver"));
    if (to.empty()) return false;
    e["expect"] = "event";
    e["to"] = to;
    if (!Text(param, "Action").empty()) e["action"] = Text(param, "Action");
    if (!IsEmpty(Member(param, "Parameter"))) e["parameter"] = param["Parameter"];
    *d = Decision{"event", to, Text(param, "Action")};
  } else if (type == "Ability") {
    const Json::Value& actions = Member(param, "Actions");
    // An empty object must be refused before front() is called on its member names.
    if (!actions.isObject() || actions.empty()) return false;
    const std::string app = actions.getMemberNames().front();
    const Json::Value& entry = actions[app];
    if (!entry.isObject()) return false;
    e["expect"] = "ability";
    e["app"] = app;
    if (!Text(entry, "Action").empty()) e["action"] = Text(entry, "Action");
    e["parameter"] = entry;
    if (!Text(p, "Receiver").empty()) e["to"] = Text(p, "Receiver");
    *d = Decision{"ability", app, Text(entry, "Action")};
  } else {
    return false;
  }
  // `cause` is the request the reaction was attached to. Its SessionId and Sequence join the drawn
  // names only for this one parameter, as they mean nothing for other steps.
  if (e.isMember("parameter")) {
    std::vector<std::string> fresh = drawn;
    fresh.push_back(Text(cause, "SessionId"));
    fresh.push_back(Text(cause, "Sequence"));
    Scrub(&e["parameter"], fresh);
  }
  *expect = std::move(e);
  return true;
}

// Must name its fields as DecisionOf does: the second part is "to" for an event and "app" for an
// ability. An empty action is left out here as it is there.
Json::Value Absent(const Decision& d) {
  Json::Value e(Json::objectValue);
  e["expect"] = std::get<0>(d);
  e[std::get<0>(d) == "event" ? "to" : "app"] = std::get<1>(d);
  if (!std::get<2>(d).empty()) e["action"] = std::get<2>(d);
  e["absent"] = true;
  return e;
}

}  // namespace

MadeScenario MakeScenario(const Recording& recording, const std::string& platform,
                          const std::string& source) {
  MadeScenario made;
  std::vector<Draft> drafts;
  std::map<std::string, size_t> bySession;
  // Requests by Sequence and sender: two clients may draw the same Sequence,
  // and an answer goes back to the sender of its request.
  std::map<std::pair<std::string, std::string>, size_t> bySequence;
  std::vector<std::string> drawn;
  {
    std::set<std::string> names;
    for (const auto& r : recording.packages)
      for (const char* who : {"Sender", "Receiver"})
        if (IsDrawnName(Text(r.package, who))) names.insert(Text(r.package, who));
    drawn.assign(names.begin(), names.end());
  }
  for (const auto& r : recording.packages) {
    const Json::Value& p = r.package;
    const std::string sender = Text(p, "Sender"), receiver = Text(p, "Receiver");
    const std::string type = Text(p, "ReqType");
    if (Text(p, "MsgType") == "Response") {
      // The answer to a request: its Sequence, back to the request's sender.
      auto it = bySequence.find({Text(p, "Sequence"), receiver});
      if (sender == platform && it != bySequence.end() && drafts[it->second].answer.isNull())
        drafts[it->second].answer = p;
      continue;
    }
    // Registrations and the router's notices of names going are the bus's
    // doing, not a step's.
    if (Text(p, "MsgType") != "Request" || type == "RegTrace" || ReadNameNotice(p)) continue;
    if (sender == platform) {
      // The platform carries the handled request's SessionId over to what it raises.
      auto it = bySession.find(Text(p, "SessionId"));
      if (it != bySession.end())
        drafts[it->second].reactions.push_back(&p);
      else if (!drafts.empty())
        drafts.back().reactions.push_back(&p);
      else
        ++made.skipped;
      continue;
    }
    // A bus tool's own traffic: the player's synchronisation with its monitor
    // and the empty queries it waits on; requests to the router itself.
    if (receiver.compare(0, 7, "Monitor") == 0) continue;
    if (type == "Query" && IsEmpty(Member(p, "Parameter"))) continue;
    if (receiver == "Platform") {
      ++made.skipped;
      continue;
    }
    Draft d;
    d.request = p;
    d.toPlatform = receiver == platform || receiver == "All" || receiver.empty();
    bySession[Text(p, "SessionId")] = drafts.size();
    bySequence[{Text(p, "Sequence"), sender}] = drafts.size();
    drafts.push_back(std::move(d));
  }

  // Every decision the platform made anywhere in the recording.
  std::set<Decision> all;
  for (const Draft& d : drafts)
    for (const Json::Value* p : d.reactions) {
      Decision decision;
      Json::Value ignored;
      if (DecisionOf(*p, d.request, drawn, &decision, &ignored)) all.insert(decision);
    }

  Json::Value steps(Json::arrayValue);
  {
    char buf[160];
    const double seconds =
        recording.packages.empty()
            ? 0.0
            : static_cast<double>(recording.packages.back().us - recording.packages.front().us) /
                  1e6;
    std::snprintf(buf, sizeof buf, ": %zu packages recorded over %.1f s", recording.packages.size(),
                  seconds);
    Json::Value say(Json::objectValue);
    say["say"] = "Made from " + source + buf;
    steps.append(say);
  }
  for (const Draft& d : drafts) {
    Json::Value step;
    if (!SendingStep(d, platform, drawn, &step)) {
      made.skipped += 1 + d.reactions.size();
      continue;
    }
    steps.append(step);
    ++made.steps;
    std::vector<Json::Value> expects;
    std::set<Decision> here;
    for (const Json::Value* p : d.reactions) {
      Decision decision;
      Json::Value expect;
      if (!DecisionOf(*p, d.request, drawn, &decision, &expect)) {
        ++made.skipped;
        continue;
      }
      here.insert(decision);
      expects.push_back(std::move(expect));
    }
    if (d.toPlatform)
      for (const Decision& decision : all)
        if (!here.count(decision)) {
          steps.append(Absent(decision));
          ++made.expectations;
        }
    for (auto& e : expects) {
      steps.append(std::move(e));
      ++made.expectations;
    }
  }
  Json::Value doc(Json::objectValue);
  doc["platform"] = platform;
  doc["timeout"] = 5;
  doc["steps"] = std::move(steps);
  made.document = std::move(doc);
  return made;
}

int RunScenario(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (!inv.output.empty() && dorrit_tools::SameFile(inv.output, inv.file)) {
    err << "dorrit-bus: -o " << inv.output << " is the recording itself; name another file"
        << std::endl;
    return 2;
  }
  Recording recording;
  std::string source;
  if (!LoadRecording(inv.file, &recording, &source, err)) return 2;
  const MadeScenario made = MakeScenario(recording, inv.platform, source);
  const std::string text = IndentedJson(made.document) + "\n";
  std::ostream& summary = inv.output.empty() ? err : out;
  if (inv.output.empty()) {
    out << text;
  } else {
    std::string reason;
    if (!dorrit_tools::WriteWholeFile(inv.output, text, &reason)) {
      err << "dorrit-bus: " << reason << std::endl;
      return 2;
    }
  }
  summary << "scenario of " << made.steps << " steps and " << made.expectations
          << " expectations" << (inv.output.empty() ? "" : " in " + inv.output);
  if (made.skipped) summary << "; " << made.skipped << " packages no step can express";
  if (recording.skipped) summary << "; " << recording.skipped << " lines were not packages";
  summary << std::endl;
  return 0;
}

}  // namespace dorrit_bus
