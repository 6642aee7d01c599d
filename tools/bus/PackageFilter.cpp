#include "PackageFilter.h"

#include "tools/buscore/BusWire.h"
#include "tools/buscore/NameNotice.h"

#include <algorithm>

namespace dorrit_bus {

bool HasWildcard(const std::string& pattern) {
  return pattern.find_first_of("*?") != std::string::npos;
}

bool Matches(const std::string& pattern, const std::string& text) {
  // Iterative glob: '*' any run of characters, '?' one; the last '*' is
  // where a mismatch goes back to.
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool NameIn(const std::string& name, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
    return Matches(n, name) || Matches(n, AppName(name)) || BusinessName(n) == name;
  });
}

bool In(const std::string& value, const std::vector<std::string>& values) {
  return std::any_of(values.begin(), values.end(),
                     [&](const std::string& v) { return Matches(v, value); });
}

// The actions a request carries: an event's, and every capability entry's.
std::vector<std::string> Actions(const Json::Value& p) {
  std::vector<std::string> out;
  const Json::Value& param = Member(p, "Parameter");
  const std::string type = Text(p, "ReqType");
  if (type == "Event") out.push_back(Text(param, "Action"));
  const Json::Value& actions = Member(param, "Actions");
  if (type == "Ability" && actions.isObject())
    for (const auto& app : actions.getMemberNames()) out.push_back(Text(actions[app], "Action"));
  return out;
}

}  // namespace

bool PackageFilter::MeetsNotice(const NameNotice& notice, bool withContent) const {
  // The name it tells of stands for both ends: --sender X or --receiver X
  // shows X going.
  const bool bySender = !rules_.senders.empty() && NameIn(notice.name, rules_.senders);
  const bool byReceiver = !rules_.receivers.empty() && NameIn(notice.name, rules_.receivers);
  if ((!rules_.senders.empty() || !rules_.receivers.empty()) && !bySender && !byReceiver)
    return false;
  // An event of the router, and the other half of what registrations show.
  if (!rules_.types.empty() && !In("Event", rules_.types) && !In("RegTrace", rules_.types))
    return false;
  if (!withContent || (rules_.actions.empty() && rules_.keys.empty())) return true;
  return In("NameOwnerChanged", rules_.actions);
}

bool PackageFilter::Meets(const Json::Value& p, bool withContent) const {
  NameNotice notice;
  if (ReadNameNotice(p, &notice)) return MeetsNotice(notice, withContent);
  if (!rules_.senders.empty() && !NameIn(Text(p, "Sender"), rules_.senders)) return false;
  if (!rules_.receivers.empty() && !NameIn(Text(p, "Receiver"), rules_.receivers)) return false;
  if (!rules_.types.empty() && !In(Text(p, "ReqType"), rules_.types)) return false;
  if (!withContent) return true;
  if (rules_.actions.empty() && rules_.keys.empty()) return true;
  // What a package carries: one of the actions or one of the keys will do.
  const std::vector<std::string> actions = Actions(p);
  if (std::any_of(actions.begin(), actions.end(),
                  [&](const std::string& a) { return In(a, rules_.actions); }))
    return true;
  const Json::Value& param = Member(p, "Parameter");
  if (Text(p, "ReqType") != "Query" || !param.isObject()) return false;
  for (const auto& member : param.getMemberNames())
    if (In(member, rules_.keys)) return true;
  return false;
}

bool PackageFilter::Keep(const Json::Value& p) {
  if (rules_.Empty()) return true;
  if (!p.isObject()) return false;
  if (Text(p, "MsgType") == "Response") {
    // The requester is the request's Sender and the answer's Receiver, so both sides form the same
    // pair. Erasing tests and forgets in one step: a second answer to the same request is judged
    // by the rules below.
    if (kept_.erase({Text(p, "Sequence"), Text(p, "Receiver")}) == 1) return true;
    return rules_.actions.empty() && rules_.keys.empty() && Meets(p, false);
  }
  if (!Meets(p, true)) return false;
  if (Flag(p, "NeedResponse")) {
    // Bounds the memory used. Answers to the forgotten requests are then judged like those of
    // requests that were not kept.
    if (kept_.size() > 100000) kept_.clear();  // answers that never came
    kept_.insert({Text(p, "Sequence"), Text(p, "Sender")});
  }
  return true;
}

}  // namespace dorrit_bus
