// A scenario for `dorrit-bus play`: a JSON document whose steps act as
// applications on the bus and state what the platform must do in return.
//
//   {
//     "platform": "Business_Platform",   the platform's bus name (default)
//     "timeout": 5,                      default seconds for answers and expectations
//     "steps": [ ... ]
//   }
//
// Steps, one object each, told apart by the key that names their kind (a
// step with "query" is a query, its "expect" being the answer's subset):
//   {"say": TEXT}                                    a heading in the transcript
//   {"state": APP, "phase": "start"|"stop", "count": N, "status": {KEY: VALUE}}
//                                                    APP's "StateChanged" report
//   {"event": ACTION, "as": APP, "to": APP|"All", "parameter": JSON, "wait": BOOL}
//                                                    an event (default: from the player,
//                                                    to the platform); wait: the answer
//                                                    must be Success
//   {"query": [KEY...], "as": APP, "to": APP, "expect": {SUBSET}}
//                                                    a query; the answer's Parameter must
//                                                    contain the subset
//   {"expect": "event", "to": APP|"All", "action": ACTION, "parameter": {SUBSET},
//    "from": APP, "within": SECONDS, "absent": BOOL}
//                                                    an event routed to APP since the last
//                                                    sending step (absent: none may be)
//   {"expect": "ability", "app": ENTRY, "action": ACTION, "parameter": {SUBSET},
//    "to": RECEIVER, "within": SECONDS, "absent": BOOL}
//                                                    a capability call seen at the router,
//                                                    whose "Actions" entry ENTRY (default
//                                                    "Platform") has that action
//   {"pause": SECONDS}
//   {"write": PATH, "append": TEXT} / {"write": PATH, "text": TEXT}
//                                                    change a file (PATH may use ${VAR})
//
// Application names are given without "Business_" (it is added); "All"
// stays "All". A subset matches when every member it names is present in
// the actual value and matches in turn; arrays match element by element.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

namespace dorrit_bus {

struct Step {
  enum class Kind { Say, State, Event, Query, ExpectEvent, ExpectAbility, Pause, Write };
  Kind kind = Kind::Say;
  size_t index = 0;         // 1-based position in the file, for messages
  std::string text;         // Say: heading; Write: path; Event: action; State: phase
  std::string app;          // State: reporter; Event/Query: "as"; ExpectAbility: entry
  std::string to;           // Event/Query/Expect*: receiver application (may be empty)
  std::string from;         // ExpectEvent: sender application (may be empty)
  std::string action;       // Event and Expect*: action name (Expect*: may be empty)
  std::vector<std::string> keys;  // Query
  Json::Value parameter;    // Event: inner parameter; Expect*: subset; State: status members
  Json::Value expect;       // Query: subset of the answer (null: any Success)
  int count = 0;            // State stop: BusinessCnt
  bool wait = false;        // Event: wait for a Success answer
  bool absent = false;      // Expect*: no such package may come
  bool append = false;      // Write: append instead of replace
  std::string content;      // Write
  double within = -1;       // Expect*: seconds (-1: the scenario's default); Pause: seconds
};

struct Scenario {
  std::string platform = "Business_Platform";
  double timeout = 5;
  std::vector<Step> steps;
};

// Reads a scenario document; false with "step N: reason" in *error.
bool ParseScenario(const Json::Value& document, Scenario* out, std::string* error);

// True when `expected` is a subset of `actual` (see above). Numbers compare
// by value whatever their JSON kind (5 matches 5.0 and an unsigned 5).
bool SubsetMatch(const Json::Value& expected, const Json::Value& actual);

// Whether a package seen at the router meets an expectation step.
bool MatchesExpectation(const Step& step, const Json::Value& package);

// One readable line for a step, as the transcript prints it.
std::string DescribeStep(const Step& step);

// ${NAME} replaced by lookup(NAME); an unknown name gives "".
std::string ExpandVariables(const std::string& text,
                            const std::function<std::string(const std::string&)>& lookup);

}  // namespace dorrit_bus
