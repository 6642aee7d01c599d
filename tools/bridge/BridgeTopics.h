// What dorrit-bridge puts on the broker and takes from it, as pure
// functions of packages, answers and texts: no sockets, no clocks (times are
// arguments), so the tests check them directly.
//
// Topics, under "dorrit/<device>/":
//   online         retained "true"; "false" at a clean stop or, through the
//                  last will, when the bridge vanishes
//   state          retained: the platform's answer to the status query, plus "time"
//   front          retained: {"time", "app": the application in front, or null}
//   events/<A>     QoS 1: each decision of the platform (event raised, capability call)
//   dropped        QoS 1: how many events the bounded queue dropped while the broker was away
//   bus            QoS 0, only when enabled: every routed package as a recording line
//   cmd/event      in: {"action": A, "parameter": {...}}, runs A when allowed
//   cmd/query      in: {"keys": [K...]}, asks the platform when every K is allowed
//
// Every payload names an application by its short name ("MeetingApp", never
// "Business_MeetingApp"): in state, front and the events' "to".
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

// A topic level made of outside text: valid UTF-8 without "/", "+", "#" or
// control characters (each such byte becomes "_"), at most kLevelMaxBytes
// bytes (cut at a character), "Unknown" when empty.
constexpr size_t kLevelMaxBytes = 64;
std::string Level(const std::string& text);

// Outside text for a log line: control characters as \n, \r, \t or \xHH
// (and "\" as "\\"), so a text cannot start a line of its own; cut to
// `most` bytes with "...".
std::string Printable(const std::string& text, size_t most = 512);

// A decision of the platform seen on the bus.
struct Decision {
  std::string action;   // the topic level after "events/"
  Json::Value payload;  // {"time", "time_us", "seq", "kind", "action", "to", "parameter"};
                        // "to": the receiver's application name ("All", "Platform" as they are)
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
// The application in front by the platform's answer: its CurrentApp as a
// short name; when the business stack is empty, `broughtForward` (the
// application the platform activated since, "" when none).
std::string FrontOf(const Json::Value& answerParameter, const std::string& broughtForward = "");
// The retained front: {"time", "app": app, or null when app is ""}.
std::string FrontDocument(const std::string& app, int64_t us);
// The application `package` brings forward: an "Activate" event the
// platform sends; "" for anything else.
std::string BroughtForward(const Json::Value& package, const std::string& platform);
// True when `package` is an application reporting the start of its work to
// the platform (which puts it on top of the business stack).
bool StartReport(const Json::Value& package, const std::string& platform);

// A command that came from the broker.
struct Command {
  bool query = false;
  std::string action;             // cmd/event
  Json::Value parameter;          // cmd/event: the event's inner Parameter (an object)
  std::vector<std::string> keys;  // cmd/query
};
// Reads a command body: strict JSON (no comments, no duplicate members),
// one object and nothing after it but white space. False with a reason.
bool ParseStrictObject(const std::string& body, Json::Value* out, std::string* reason);

// Parses the body of cmd/event or cmd/query (leaf "event" or "query") and
// checks it against the allow-lists and its age: a body with "time_us" (the
// sender's clock, microseconds since the epoch) more than command_max_age
// seconds before or after `nowUs` is refused. False with the refusal's reason.
bool ParseCommand(const std::string& leaf, const std::string& body, const Settings& settings,
                  int64_t nowUs, Command* out, std::string* reason);

// The bus request of an accepted command, from `sender` to the platform,
// wanting an answer within `timeout` seconds, with `key` as its Sequence.
Json::Value CommandRequest(const Command& command, const std::string& sender,
                           const std::string& platform, unsigned timeout, const std::string& key);

// The body of the answer on the response topic: {"ok": true|false,
// "result", "errcode", "errmsg", "parameter"} from the platform's response,
// or {"ok": false, "error": reason} for a refusal or a lost request.
std::string AnswerBody(const Json::Value& response);
std::string RefusalBody(const std::string& reason);

// The "dropped" report: {"time", "dropped": n}.
std::string DroppedBody(uint64_t dropped, int64_t us);

}  // namespace dorrit_bridge
