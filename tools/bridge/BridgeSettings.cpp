#include "BridgeSettings.h"

#include "Utf8Text.h"

#include "os/FilePrivacy.h"
#include "os/Path.h"
#include "os/Profile.h"
#include "tools/buscore/Vocabulary.h"

#include <algorithm>
#include <cstdlib>
#include <type_traits>

namespace dorrit_bridge {

namespace os = TavrinBoard::os;

namespace {

// Gives an empty string both for a missing key and for an empty value; only *present tells them
// apart. The allow lists in LoadIni depend on that difference.
std::string Read(const std::string& path, const char* section, const char* key, bool* present) {
  // A default no value can have tells a missing key from an empty one.
  const std::string missing = "\x01";
  const std::string v = os::ReadProfileString(section, key, missing, 4096, path);
  *present = v != missing;
  return *present ? v : std::string();
}

// The whole text must be a number, so "30s" is refused at the "s". Writing the test as !(v >= low)
// also refuses NaN, and the cap of 1e9 refuses infinity and keeps a later cast to int in range.
// *out is untouched on failure.
bool Number(const std::string& text, double low, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end == text.c_str() || *end != '\0' || !(v >= low) || v > 1e9) return false;
  *out = v;
  return true;
}

// Matching is exact and case-sensitive: "on" is taken, "On" is not. The comma expression stores
// the value and then returns true.
bool Flag(const std::string& text, bool* out) {
  if (text == "1" || text == "on" || text == "true" || text == "yes") return *out = true, true;
  if (text == "0" || text == "off" || text == "false" || text == "no") return *out = false, true;
  return false;
}

// An allow-list against the platform's names: the first entry that is not one.
bool KnownNames(const char* setting, const char* what, const std::vector<std::string>& list,
                const std::vector<std::string>& known, std::string* error) {
  for (const std::string& entry : list) {
    if (std::find(known.begin(), known.end(), entry) != known.end()) continue;
    std::string near = dorrit_bus::NearestText(entry, known);
    if (near.empty()) {
      near = " (the platform's " + std::string(what) + "s:";
      for (const std::string& k : known) near += " " + k;
      near += ")";
    }
    *error = std::string(setting) + ": \"" + entry + "\" is not " +
             (what[0] == 'a' ? "an " : "a ") + what + " of the platform" + near;
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// rfind with position 0 is a prefix test. The scheme sets the default port first, and an explicit
// port then replaces it. *out is written only when everything has passed.
bool ParseBroker(const std::string& text, BrokerAddress* out, std::string* error) {
  BrokerAddress a;
  std::string rest;
  if (text.rfind("mqtt://", 0) == 0) {
    rest = text.substr(7);
    a.port = 1883;
  } else if (text.rfind("mqtts://", 0) == 0) {
    rest = text.substr(8);
    a.port = 8883;
    a.tls = true;
  } else {
    *error = "not a broker address: \"" + text + "\" (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])";
    return false;
  }
  const size_t colon = rest.rfind(':');
  a.host = rest.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    double p = 0;
    // The digit test comes first because strtod alone would accept "1e3" or "+80". An empty port,
    // as in "hub:", passes that test and is refused by Number.
    if (port.find_first_not_of("0123456789") != std::string::npos || !Number(port, 1, &p) ||
        p > 65535) {
      *error = "not a broker port: \"" + port + "\"";
      return false;
    }
    a.port = static_cast<int>(p);
  }
  if (a.host.empty() || a.host.find_first_of("/@?# ") != std::string::npos) {
    *error = "not a broker host: \"" + a.host + "\"";
    return false;
  }
  *out = a;
  return true;
}

bool LoadIni(const std::string& path, Settings* s, std::string* error) {
  if (!os::FileExists(path)) return true;
  const char* kSection = "Bridge";
  bool present = false;
  auto text = [&](const char* key, std::string* target) {
    const std::string v = Read(path, kSection, key, &present);
    if (present && !v.empty()) *target = v;
  };
  auto number = [&](const char* key, double low, auto* target) {
    const std::string v = Read(path, kSection, key, &present);
    if (!present || v.empty()) return true;
    double d = 0;
    if (!Number(v, low, &d)) {
      *error = path + ": " + key + " = \"" + v + "\" is not a number of at least " +
               std::to_string(static_cast<int>(low));
      return false;
    }
    *target = static_cast<std::remove_pointer_t<decltype(target)>>(d);
    return true;
  };
  auto flag = [&](const char* key, bool* target) {
    const std::string v = Read(path, kSection, key, &present);
    if (!present || v.empty()) return true;
    if (!Flag(v, target)) {
      *error = path + ": " + key + " = \"" + v + "\" is not 0 or 1";
      return false;
    }
    return true;
  };
  text("broker", &s->broker);
  text("device", &s->device);
  text("router", &s->router);
  text("platform", &s->platform);
  text("credentials_file", &s->credentialsFile);
  text("ca_file", &s->caFile);
  std::string list;
  list = Read(path, kSection, "allow_events", &present);
  if (present) s->allowEvents = SplitList(list);
  list = Read(path, kSection, "allow_queries", &present);
  if (present) s->allowQueries = SplitList(list);
  return flag("tls_verify", &s->tlsVerify) && flag("bus", &s->bus) &&
         number("keepalive", 12, &s->keepAlive) && number("state_interval", 0, &s->stateInterval) &&
         number("queue_bound", 1, &s->queueBound) &&
         number("queue_bytes", 1024, &s->queueBytes) &&
         number("command_max_bytes", 16, &s->commandMaxBytes) &&
         number("command_max_age", 1, &s->commandMaxAge) &&
         number("session_expiry", 0, &s->sessionExpiry) &&
         number("reconnect_max", 1, &s->reconnectMax);
}

bool Validate(const Settings& s, std::string* error) {
  BrokerAddress ignored;
  if (s.broker.empty()) {
    *error = "no broker: use --broker mqtt://HOST:PORT or broker = ... in the settings file";
    return false;
  }
  if (!ParseBroker(s.broker, &ignored, error)) return false;
  const std::string problem = DeviceIdProblem(s.device);
  if (!problem.empty()) {
    *error = "not a device id: " + problem;
    return false;
  }
  if (s.router.empty()) {
    *error = "no router address: use --router ADDRESS or set DORRIT_ROUTER";
    return false;
  }
  if (s.keepAlive < 12 || s.queueBound < 1 || s.stateInterval < 0 || s.reconnectMax < 1 ||
      s.queueBytes < 1024 || s.commandMaxBytes < 16 || s.commandMaxAge < 1 || s.maxInflight < 1) {
    *error = "keepalive (at least 12), queue bound (at least 1), queue bytes (at least 1024), "
             "command max bytes (at least 16), command max age (at least 1), state interval and "
             "reconnect cap must be positive";
    return false;
  }
  return KnownNames("allow_events", "action", s.allowEvents, dorrit_bus::PlatformActions(),
                    error) &&
         KnownNames("allow_queries", "query key", s.allowQueries, dorrit_bus::PlatformQueryKeys(),
                    error);
}

std::string DeviceIdProblem(const std::string& id) {
  // Shown escaped: the id may hold the very bytes refused here.
  std::string shown;
  for (unsigned char c : id) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      static const char* hex = "0123456789abcdef";
      shown += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    } else {
      shown += static_cast<char>(c);
    }
  }
  shown = "\"" + (shown.size() > 80 ? shown.substr(0, 80) + "..." : shown) + "\"";
  if (id.empty()) return "the device id is empty";
  if (id.size() > kDeviceIdMaxBytes)
    return shown + " is " + std::to_string(id.size()) + " bytes long, more than " +
           std::to_string(kDeviceIdMaxBytes);
  for (size_t i = 0; i < id.size();) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c == '/' || c == '+' || c == '#')
      return shown + " holds \"" + std::string(1, id[i]) + "\" (one topic level: no /, + or #)";
    if (c < 0x20 || c == 0x7f) return shown + " holds a control character";
    const size_t n = Utf8SequenceLength(id, i);
    if (n == 0) return shown + " is not valid UTF-8";
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(id[i + 1]) < 0xA0)
      return shown + " holds a control character";
    i += n;
  }
  return "";
}

bool ReadCredentials(const std::string& path, std::string* user, std::string* password,
                     std::string* error) {
  if (!os::FileExists(path)) {
    *error = "no credentials file " + path;
    return false;
  }
  std::string detail;
  switch (os::FilePrivacyOf(path, &detail)) {
    case os::FilePrivacy::kPrivate:
      break;
    case os::FilePrivacy::kShared:
      *error = "the credentials file " + path + " may be read or written by others (" + detail +
               "): allow its owner alone (chmod 600 " + path + ")";
      return false;
    case os::FilePrivacy::kUnknown:
      *error = "cannot tell who may read the credentials file " + path + " (" + detail + ")";
      return false;
  }
  bool present = false;
  *user = Read(path, "Credentials", "user", &present);
  if (!present || user->empty()) {
    *error = path + ": no user in [Credentials]";
    return false;
  }
  *password = Read(path, "Credentials", "password", &present);
  if (!present) {
    *error = path + ": no password in [Credentials]";
    return false;
  }
  return true;
}

}  // namespace dorrit_bridge
