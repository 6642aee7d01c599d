/*
 * Turns raw MQTT topics and payloads into small typed reports, or says no. SplitTopic and
 * ValidDeviceId judge where a message belongs; the Parse functions judge what it says, the JSON
 * ones through ParseObject. ShortName is the one gate for application and action names, and its
 * empty result means that the name is not usable. Output arguments are written only on success, so
 * a caller's value survives a refusal, and no state is kept between calls.
 */
#include "FleetMessages.h"

#include "tools/bridge/Utf8Text.h"
#include "tools/buscore/StatusKeys.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

namespace dorrit_fleet {

namespace {

// A JSON object of a bounded payload, parsed strictly and shallowly.
bool ParseObject(const std::string& payload, Json::Value* out) {
  if (payload.size() > kMaxPayload || !ValidUtf8(payload)) return false;
  Json::CharReaderBuilder b;
  b["collectComments"] = false;
  b["allowComments"] = false;
  b["strictRoot"] = true;
  b["failIfExtra"] = true;
  b["rejectDupKeys"] = true;
  b["stackLimit"] = 16;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  Json::Value v;
  bool ok = false;
  // jsoncpp throws when the nesting passes stackLimit; caught here, that becomes an ordinary
  // refusal instead of an exception in the caller.
  try {
    ok = reader->parse(payload.data(), payload.data() + payload.size(), &v, &errors);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !v.isObject()) return false;
  *out = std::move(v);
  return true;
}

bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

std::string Trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

int64_t TimeOf(const Json::Value& doc) {
  int64_t us = 0;
  // The const lookup gives null for a missing key and adds nothing, so a missing, non-text or
  // malformed time ends as 0.
  const Json::Value& t = doc["time"];
  return t.isString() && ParseIsoTime(t.asString(), &us) ? us : 0;
}

}  // namespace

bool ParseIsoTime(const std::string& t, int64_t* us) {
  // YYYY-MM-DDTHH:MM:SS[.fff...]Z
  if (t.size() < 20 || t.size() > 40 || t[4] != '-' || t[7] != '-' || t[10] != 'T' ||
      t[13] != ':' || t[16] != ':' || t.back() != 'Z')
    return false;
  auto num = [&](size_t at, size_t len, int* out) {
    int v = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    *out = v;
    return true;
  };
  int y, mo, d, h, mi, s;
  // A seconds value of 60, as in a leap second, is accepted and counts as the first second of the
  // next minute.
  if (!num(0, 4, &y) || !num(5, 2, &mo) || !num(8, 2, &d) || !num(11, 2, &h) ||
      !num(14, 2, &mi) || !num(17, 2, &s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
      mi > 59 || s > 60)
    return false;
  // Each digit is worth a tenth of the one before: .123 adds 100000 + 20000 + 3000 = 123000
  // microseconds. After six digits scale is 1, and further digits are checked but add nothing.
  int64_t frac = 0, scale = 1000000;
  size_t i = 19;
  if (t[i] == '.') {
    for (++i; i < t.size() - 1; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      if (scale > 1) scale /= 10, frac += (t[i] - '0') * scale;
    }
  }
  if (i != t.size() - 1) return false;
  // Days since 1970-01-01 of a civil date (proleptic Gregorian).
  const int yy = y - (mo <= 2);
  // Years are counted from March, which puts the leap day last, and an era is a block of 400 years
  // or 146097 days. For 1970-01-01, yy is 1969, era 4, yoe 369, doy 306 and doe 135080, so days is
  // 584388 + 135080 - 719468 = 0.
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  *us = ((days * 86400 + h * 3600 + mi * 60 + s) * 1000000) + frac;
  return true;
}

const char* RefusalName(Refusal r) {
  switch (r) {
    case Refusal::kNone: return "none";
    case Refusal::kTopic: return "topic";
    case Refusal::kDevice: return "device";
    case Refusal::kSize: return "size";
    case Refusal::kEncoding: return "encoding";
    case Refusal::kPayload: return "payload";
    case Refusal::kRooms: return "rooms";
  }
  return "none";
}

bool ValidUtf8(const std::string& s) { return dorrit_bridge::IsUtf8(s); }

bool ValidDeviceId(const std::string& id) {
  if (id.empty() || id.size() > kMaxDeviceId || !ValidUtf8(id)) return false;
  // Bytes are taken as unsigned, so those of multi-byte characters, 0x80 and up, pass the
  // control-character test.
  for (unsigned char c : id)
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '+' || c == '#') return false;
  return true;
}

bool ValidValue(const std::string& v) {
  if (v.size() > kMaxName || !ValidUtf8(v)) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool SplitTopic(const std::string& topic, std::string* device, std::string* leaf) {
  static const std::string kRoot = "dorrit/";
  if (topic.compare(0, kRoot.size(), kRoot) != 0) return false;
  // dorrit/r1/events/Activate gives r1 and events/Activate. An empty device, as in dorrit//online,
  // still splits here and is left to ValidDeviceId.
  const size_t slash = topic.find('/', kRoot.size());
  if (slash == std::string::npos || slash + 1 >= topic.size()) return false;
  *device = topic.substr(kRoot.size(), slash - kRoot.size());
  *leaf = topic.substr(slash + 1);
  return true;
}

std::string ShortName(const std::string& name) {
  static const std::string kPrefix = "Business_";
  std::string s = name.compare(0, kPrefix.size(), kPrefix) == 0 ? name.substr(kPrefix.size()) : name;
  if (s.empty() || s.size() > kMaxName) return std::string();
  for (unsigned char c : s)
    if (!NameChar(c)) return std::string();
  return s;
}

bool ParseFront(const std::string& payload, FrontReport* out) {
  if (payload.size() > kMaxPayload || !ValidUtf8(payload)) return false;
  FrontReport f;
  const std::string t = Trimmed(payload);
  if (!t.empty() && t[0] == '{') {
    Json::Value doc;
    // The app key must be present: null or an empty string means nothing in front, while a missing
    // key refuses the message.
    if (!ParseObject(payload, &doc) || !doc.isMember("app")) return false;
    f.timeUs = TimeOf(doc);
    const Json::Value& app = doc["app"];
    if (app.isNull()) {
      *out = f;
      return true;
    }
    if (!app.isString()) return false;
    f.app = ShortName(app.asString());
    // An empty name is how some platforms say "nothing in front".
    f.hasApp = !app.asString().empty();
    // A name was given but ShortName turned it down; refusing keeps that apart from an empty
    // stack.
    if (f.hasApp && f.app.empty()) return false;
    *out = f;
    return true;
  }
  // The old bare-text form.
  if (t.empty() || t == "none") {
    *out = f;
    return true;
  }
  f.app = ShortName(t);
  if (f.app.empty()) return false;
  f.hasApp = true;
  *out = f;
  return true;
}

bool ParseOnline(const std::string& payload, bool* online) {
  if (payload.size() > 64) return false;
  const std::string t = Trimmed(payload);
  if (t == "true" || t == "1") return *online = true, true;
  if (t == "false" || t == "0") return *online = false, true;
  return false;
}

bool ParseState(const std::string& payload, StateReport* out) {
  Json::Value doc;
  if (!ParseObject(payload, &doc)) return false;
  StateReport r;
  r.timeUs = TimeOf(doc);
  // Walking the known keys, not the document's, leaves unknown keys out; a bad value costs only
  // its own key, not the whole report.
  for (const std::string& key : dorrit_bus::StatusKeys()) {
    if (!doc.isMember(key) || !doc[key].isString()) continue;
    const std::string v = doc[key].asString();
    if (key == "CurrentApp") {
      r.hasCurrent = true;
      if (!v.empty() && v != "none") {
        r.current = ShortName(v);
        // An unusable name counts as no report at all, so it cannot be read as an empty stack.
        if (r.current.empty()) r.hasCurrent = false;
      }
      continue;
    }
    if (ValidValue(v)) r.statuses[key] = v;
  }
  *out = std::move(r);
  return true;
}

bool ParseEvent(const std::string& leaf, const std::string& payload, EventReport* out) {
  static const std::string kEvents = "events/";
  if (leaf.compare(0, kEvents.size(), kEvents) != 0) return false;
  EventReport e;
  e.action = ShortName(leaf.substr(kEvents.size()));
  if (e.action.empty()) return false;
  Json::Value doc;
  if (!ParseObject(payload, &doc)) return false;
  const Json::Value& to = doc["to"];
  if (to.isString()) e.to = ShortName(to.asString());
  const Json::Value& seq = doc["seq"];
  // Optional fields of the wrong type keep their defaults; only a bad action or a payload that is
  // no valid object refuses the event.
  if (seq.isUInt64()) e.seq = seq.asUInt64();
  const Json::Value& us = doc["time_us"];
  if (us.isInt64() && us.asInt64() > 0) e.deviceUs = us.asInt64();
  *out = std::move(e);
  return true;
}

bool ParseDropped(const std::string& payload, uint64_t* dropped) {
  Json::Value doc;
  // isUInt64 turns down negative numbers, fractions and a missing key.
  if (!ParseObject(payload, &doc) || !doc["dropped"].isUInt64()) return false;
  *dropped = doc["dropped"].asUInt64();
  return true;
}

}  // namespace dorrit_fleet
