// What dorrit-bridge puts on the broker and takes from it, as pure
// functions of packages, answers and texts: no sockets, no clocks (times are
// arguments), so the tests check them directly.
//
// Topics, under "dorrit/<device>/":
//   online         retained "true"; "false" at a clean stop or, through the
//                  last will, when the bridge vanishes
//   state          retained: the platform's answer to the status query, plus "time"
//   front          retained: the application in front ("none" when the stack is empty)
//   events/<A>     QoS 1: each decision of the platform (event raised, capability call)
//   dropped        QoS 1: how many events the bounded queue dropped while the broker was away
//   bus            QoS 0, only when enabled: every routed package as a recording line
//   cmd/event      in: {"action": A, "parameter": {...}}, runs A when allowed
//   cmd/query      in: {"keys": [K...]}, asks the platform when every K is allowed
#pragma once

#include "BridgeSettings.h"

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dorrit_bridge {

// "dorrit/<device>/<leaf>".
std::string Topic(const std::string& device, const std::string& leaf);

// UTC time of microseconds since the epoch: "2026-12-25T18:00:00.123Z".
std::string IsoTime(int64_t us);

// A decision of the platform seen on the bus.
struct Decision {
  std::string action;   // the topic level after "events/"
  Json::Value payload;  // {"time", "time_us", "seq", "kind", "action", "to", "parameter"}
};
// True when `package` is a request the platform sent: an event it raised
// (kind "event", action its "Action") or a capability call (kind "ability",
// action the first "Actions" entry's Action). `us` is when it was seen,
// `seq` counts decisions from 1 so a subscriber can see gaps and order.
bool DecisionOf(const Json::Value& package, const std::string& platform, int64_t us, uint64_t seq,
                Decision* out);

// True when a routed package may change what the platform keeps: an event
// sent to it, or its own registration (a platform that started afresh).
bool MayChangeState(const Json::Value& package, const std::string& platform);

// The retained state: the status answer's Parameter as the platform gave it,
// with "time" added. Members other than the status query's keys are dropped.
Json::Value StateDocument(const Json::Value& answerParameter, int64_t us);
// The same without "time", for telling a change from a repetition.
Json::Value StateContent(const Json::Value& answerParameter);
// The application in front: CurrentApp, or kNoFront when the stack is empty
// (a retained message cannot be empty: that deletes it).
constexpr const char* kNoFront = "none";
std::string FrontOf(const Json::Value& answerParameter);

// A command that came from the broker.
struct Command {
  bool query = false;
  std::string action;             // cmd/event
  Json::Value parameter;          // cmd/event: the event's inner Parameter (an object)
  std::vector<std::string> keys;  // cmd/query
};
// Parses the body of cmd/event or cmd/query (leaf "event" or "query") and
// checks it against the allow-lists. False with the refusal's reason.
bool ParseCommand(const std::string& leaf, const std::string& body, const Settings& settings,
                  Command* out, std::string* reason);

// The bus request of an accepted command, from `sender` to the platform,
// wanting an answer within `timeout` seconds.
Json::Value CommandRequest(const Command& command, const std::string& sender,
                           const std::string& platform, unsigned timeout);

// The body of the answer on the response topic: {"ok": true|false,
// "result", "errcode", "errmsg", "parameter"} from the platform's response,
// or {"ok": false, "error": reason} for a refusal or a lost request.
std::string AnswerBody(const Json::Value& response);
std::string RefusalBody(const std::string& reason);

// The "dropped" report: {"time", "dropped": n}.
std::string DroppedBody(uint64_t dropped, int64_t us);

}  // namespace dorrit_bridge
