// What dorrit-fleet reads from the broker, checked before anything is kept:
// every message is treated as hostile. Pure functions of topics and payloads
// (no clocks, no sockets), so the tests feed them directly.
//
// Under "dorrit/<device>/": online ("true"/"false", retained; the bridge's
// last will says "false"), state (retained JSON), front (retained: JSON
// {"time", "app": NAME|null}, or, from bridges in the field, bare text
// "none" / "MeetingApp" / "Business_MeetingApp"), events/<Action> (QoS 1
// decisions with "seq"), dropped ({"dropped": n}). Application names are kept
// short: a "Business_" prefix is taken off wherever one still comes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dorrit_fleet {

constexpr size_t kMaxPayload = 64 * 1024;  // larger messages are refused unread
constexpr size_t kMaxDeviceId = 128;       // bytes
constexpr size_t kMaxName = 64;            // application, action and status value bytes

// Why a message was refused; the metrics count each.
enum class Refusal { kNone, kTopic, kDevice, kSize, kEncoding, kPayload, kRooms };
const char* RefusalName(Refusal r);

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool ValidUtf8(const std::string& text);

// A device id as the fleet keeps one: 1..kMaxDeviceId bytes of UTF-8, no
// control characters, no blanks, none of / + # (one topic level).
bool ValidDeviceId(const std::string& id);

// "dorrit/<device>/<leaf>" split; false for any other form. The leaf may
// hold further levels ("events/Activate").
bool SplitTopic(const std::string& topic, std::string* device, std::string* leaf);

// An application or action name as shown: the "Business_" prefix taken off;
// empty when what remains is not 1..kMaxName bytes of letters, digits, "_",
// "-" and ".".
std::string ShortName(const std::string& name);

// Status values are opaque text: kept when they are valid UTF-8 without
// control characters and at most kMaxName bytes, else refused.
bool ValidValue(const std::string& value);

// "2026-12-25T18:00:00.123Z" (the bridge's times): microseconds since the
// epoch; false for any other form.
bool ParseIsoTime(const std::string& text, int64_t* us);

struct FrontReport {
  int64_t timeUs = 0;   // the bridge's "time", 0 when none
  bool hasApp = false;  // false: the business stack is empty
  std::string app;      // short name
};
bool ParseFront(const std::string& payload, FrontReport* out);

bool ParseOnline(const std::string& payload, bool* online);

// The retained state: the statuses kept by name (string values only, known
// keys only), the application in front taken out into `current`.
struct StateReport {
  int64_t timeUs = 0;  // the bridge's "time", 0 when none
  std::map<std::string, std::string> statuses;
  bool hasCurrent = false;
  std::string current;  // short name; empty with hasCurrent: an empty stack
};
bool ParseState(const std::string& payload, StateReport* out);

// One decision: events/<Action> with {"seq", "to", "time_us", "kind"}.
struct EventReport {
  std::string action;    // short, from the topic
  std::string to;        // short receiver ("" when none or not a name)
  uint64_t seq = 0;      // 0: none given
  int64_t deviceUs = 0;  // the device's time of the decision, 0 when none
};
bool ParseEvent(const std::string& leaf, const std::string& payload, EventReport* out);

// {"dropped": n} with n a whole number.
bool ParseDropped(const std::string& payload, uint64_t* dropped);

}  // namespace dorrit_fleet
