/*
 * Turns the text of an INI file into a Settings value and checks that value as a whole. LoadIni
 * lays the keys it finds over what the caller already holds, passing each through the small
 * parsers for numbers, flags and lists. Validate is meant for the finished settings, since LoadIni
 * judges values one by one and does not look inside the broker address. ParseBroker and
 * ReadCredentials stand apart and hand their parts back separately. No state is kept between
 * calls: a failure is a false return with a one-line reason.
 */
#include "BridgeSettings.h"

#include "os/Path.h"
#include "os/Profile.h"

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

// A zero byte is refused because topics reach libmosquitto as C strings, which would end there.
bool TopicLevel(const std::string& s) {
  return !s.empty() && s.find_first_of("/+#") == std::string::npos &&
         s.find('\0') == std::string::npos;
}

}  // namespace

// A word is stored only when it has characters, so in "a, b" the blank after the comma adds
// nothing and the result is {"a", "b"}.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no separator after it and must be stored here.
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

// Keys are applied one after another, so after a false return *s may already hold some of the
// file's values.
bool LoadIni(const std::string& path, Settings* s, std::string* error) {
  if (!os::FileExists(path)) return true;
  const char* kSection = "Bridge";
  bool present = false;
  // An empty value counts as not given and leaves the earlier setting in place; number and flag
  // below do the same.
  auto text = [&](const char* key, std::string* target) {
    const std::string v = Read(path, kSection, key, &present);
    if (present && !v.empty()) *target = v;
  };
  // Serves both int and double fields through the type of target. An int field loses its fraction:
  // "30.7" is stored as 30.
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
  // Unlike the other keys, a list that is present but empty is applied: "allow_events =" clears
  // the list.
  list = Read(path, kSection, "allow_events", &present);
  if (present) s->allowEvents = SplitList(list);
  list = Read(path, kSection, "allow_queries", &present);
  if (present) s->allowQueries = SplitList(list);
  // The && chain stops at the first bad value, so *error names that one and later keys are not
  // read.
  return flag("tls_verify", &s->tlsVerify) && flag("bus", &s->bus) &&
         number("keepalive", 5, &s->keepAlive) && number("state_interval", 0, &s->stateInterval) &&
         number("queue_bound", 1, &s->queueBound) &&
         number("session_expiry", 0, &s->sessionExpiry) &&
         number("reconnect_max", 1, &s->reconnectMax);
}

// The parsed address is thrown away here; only whether it parses matters. The limits repeat those
// of LoadIni for values that came by another way.
bool Validate(const Settings& s, std::string* error) {
  BrokerAddress ignored;
  if (s.broker.empty()) {
    *error = "no broker: use --broker mqtt://HOST:PORT or broker = ... in the settings file";
    return false;
  }
  if (!ParseBroker(s.broker, &ignored, error)) return false;
  if (!TopicLevel(s.device)) {
    *error = "not a device id: \"" + s.device + "\" (one topic level: no /, + or #)";
    return false;
  }
  if (s.router.empty()) {
    *error = "no router address: use --router ADDRESS or set DORRIT_ROUTER";
    return false;
  }
  if (s.keepAlive < 5 || s.queueBound < 1 || s.stateInterval < 0 || s.reconnectMax < 1) {
    *error = "keepalive (at least 5), queue bound (at least 1), state interval and reconnect cap "
             "must be positive";
    return false;
  }
  return true;
}

// The user must not be empty, because MqttSession::Start takes an empty user as a login without
// credentials. The password key must exist but may be empty. *user may be overwritten even when
// the result is false.
bool ReadCredentials(const std::string& path, std::string* user, std::string* password,
                     std::string* error) {
  if (!os::FileExists(path)) {
    *error = "no credentials file " + path;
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

// Only the folder beside the executable is tested. The other path is returned whether it exists or
// not, which is fine for LoadIni, where a missing file changes nothing.
std::string DefaultIniPath() {
  // conf/ beside the executable, else beside its folder's parent, as on the device.
  const std::string bin = os::DirectoryOf(os::ExecutablePath());
  const std::string beside = bin + "/conf";
  return (os::PathExists(beside) ? beside : bin + "/../conf") + "/Bridge.ini";
}

}  // namespace dorrit_bridge
