// Which packages `monitor` and `record` keep: criteria on the sender, the
// receiver, the request type, the action (an event's, or a capability
// call's entry's) and the query keys. Each criterion may be given several
// times: a package meets it when it meets one of its values; a package is
// kept when it meets every criterion given, the actions and the keys
// counting as one (what the package carries: one of the actions or one of
// the keys). Application names match with or
// without "Business_". Every value may hold the wildcards '*' (any run of
// characters) and '?' (one character): --sender 'Business_*'. An answer is kept when the request it answers was
// (found by its Sequence and the requester it goes back to); with no action
// or key criterion, an answer that meets the others by itself is kept too.
// No criterion: everything is kept. The router's notice that a name left
// its connection (NameNotice.h) meets --sender and --receiver by the name it
// tells of (either, when both are given), --type as "Event" or "RegTrace"
// (registrations show names coming, the notices show them going), --action
// as "NameOwnerChanged", and no --key.
#pragma once

#include <json/json.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dorrit_bus {

struct NameNotice;

struct FilterRules {
  std::vector<std::string> senders;
  std::vector<std::string> receivers;
  std::vector<std::string> types;    // ReqType: Event, Query, Ability, RegTrace
  std::vector<std::string> actions;
  std::vector<std::string> keys;     // query keys
  bool Empty() const {
    return senders.empty() && receivers.empty() && types.empty() && actions.empty() && keys.empty();
  }
};

// True when text matches the pattern, whose '*' stands for any run of
// characters and '?' for one; without them, when both are equal.
bool Matches(const std::string& pattern, const std::string& text);
bool HasWildcard(const std::string& pattern);

class PackageFilter {
 public:
  explicit PackageFilter(FilterRules rules) : rules_(std::move(rules)) {}
  // Whether to keep the package; call it for every package in arrival order
  // (it remembers the requests kept, for their answers).
  bool Keep(const Json::Value& package);

 private:
  bool Meets(const Json::Value& package, bool withContent) const;
  bool MeetsNotice(const NameNotice& notice, bool withContent) const;

  FilterRules rules_;
  std::set<std::pair<std::string, std::string>> kept_;  // (Sequence, requester) of kept requests
};

}  // namespace dorrit_bus
