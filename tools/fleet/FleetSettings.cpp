/*
 * Reads and checks the settings, each step returning false with a one-line reason on bad input.
 * LoadIni writes the INI file's values over the defaults, main lays the command line over those,
 * and Validate then judges the result, so a rule that joins two settings, such as address and
 * token file, belongs there. The token itself is read apart, by ReadToken, whose reasons name only
 * the file.
 */
#include "FleetSettings.h"

#include "BridgeSettings.h"
#include "os/Path.h"
#include "os/Profile.h"

#include <cstdlib>
#include <vector>

namespace dorrit_fleet {

namespace os = TavrinBoard::os;

namespace {

std::string Read(const std::string& path, const char* section, const char* key, bool* present) {
  // A default no value can have tells a missing key from an empty one.
  const std::string missing = "\x01";
  const std::string v = os::ReadProfileString(section, key, missing, 4096, path);
  *present = v != missing;
  return *present ? v : std::string();
}

// Nine digits at most keep the value below 2^31, so strtol cannot overflow even where long has 32
// bits. Signs, spaces and points are refused, and *out is written only on success.
bool WholeNumber(const std::string& text, long low, long high, long* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

// Split at the last colon. "::1:80" gives the host "::1", which then fails for not having four
// parts; "a:" fails on the empty port.
bool ParseListen(const std::string& text, ListenAddress* out, std::string* error) {
  const size_t colon = text.rfind(':');
  long port = 0;
  if (colon == std::string::npos || colon == 0 ||
      !WholeNumber(text.substr(colon + 1), 0, 65535, &port)) {
    *error = "not a listen address: \"" + text + "\" (HOST:PORT, such as 127.0.0.1:8480)";
    return false;
  }
  ListenAddress a;
  a.host = text.substr(0, colon);
  a.port = static_cast<int>(port);
  if (a.host == "localhost") {
    a.host = "127.0.0.1";
    a.loopback = true;
  } else {
    // Four decimal octets; names other than localhost are not resolved here.
    std::vector<std::string> parts(1);
    // An empty part is kept, so "127..0.1" yields four parts and is refused at the second, which
    // has no digits.
    for (char c : a.host) {
      if (c == '.') parts.emplace_back();
      else parts.back() += c;
    }
    long first = 0;
    bool ok = parts.size() == 4;
    for (size_t i = 0; ok && i < parts.size(); ++i) {
      long v = 0;
      ok = parts[i].size() <= 3 && WholeNumber(parts[i], 0, 255, &v);
      if (i == 0) first = v;
    }
    if (!ok) {
      *error = "not a listen host: \"" + a.host + "\" (an IPv4 address or localhost)";
      return false;
    }
    a.loopback = first == 127;
  }
  *out = a;
  return true;
}

// Writes into *s as it goes: after a failure the keys read before the bad one have already changed
// it, so the caller must not go on with it.
bool LoadIni(const std::string& path, Settings* s, std::string* error) {
  if (!os::FileExists(path)) return true;
  const char* kSection = "Fleet";
  bool present = false;
  auto text = [&](const char* key, std::string* target) {
    const std::string v = Read(path, kSection, key, &present);
    // An empty value counts as not given and keeps the earlier one.
    if (present && !v.empty()) *target = v;
  };
  auto number = [&](const char* key, long low, long high, int* target) {
    const std::string v = Read(path, kSection, key, &present);
    if (!present || v.empty()) return true;
    long n = 0;
    if (!WholeNumber(v, low, high, &n)) {
      *error = path + ": " + key + " = \"" + v + "\" is not a whole number from " +
               std::to_string(low) + " to " + std::to_string(high);
      return false;
    }
    *target = static_cast<int>(n);
    return true;
  };
  text("broker", &s->broker);
  text("listen", &s->listen);
  text("credentials_file", &s->credentialsFile);
  text("ca_file", &s->caFile);
  text("token_file", &s->tokenFile);
  const std::string verify = Read(path, kSection, "tls_verify", &present);
  if (present && !verify.empty()) {
    if (verify != "0" && verify != "1") {
      *error = path + ": tls_verify = \"" + verify + "\" is not 0 or 1";
      return false;
    }
    s->tlsVerify = verify == "1";
  }
  return number("keepalive", 5, 65535, &s->keepAlive) &&
         number("reconnect_max", 1, 3600, &s->reconnectMax) &&
         number("max_rooms", 1, 10000000, &s->maxRooms) &&
         number("max_streams", 1, 1000, &s->maxStreams);
}

bool Validate(const Settings& s, std::string* error) {
  if (s.broker.empty()) {
    *error = "no broker: use --broker mqtt://HOST:PORT or broker = ... in the settings file";
    return false;
  }
  dorrit_bridge::BrokerAddress broker;
  if (!dorrit_bridge::ParseBroker(s.broker, &broker, error)) return false;
  ListenAddress listen;
  if (!ParseListen(s.listen, &listen, error)) return false;
  if (!listen.loopback && s.tokenFile.empty()) {
    *error = "listening on " + listen.host +
             ", off loopback, needs a token: --token-file FILE ([Token] token=...)";
    return false;
  }
  // FleetService casts the room and stream bounds to size_t, where a negative one would become
  // huge.
  if (s.keepAlive < 5 || s.reconnectMax < 1 || s.maxRooms < 1 || s.maxStreams < 1) {
    *error = "keepalive (at least 5), reconnect cap, room and stream bounds must be positive";
    return false;
  }
  return true;
}

bool ReadToken(const std::string& path, std::string* token, std::string* error) {
  if (!os::FileExists(path)) {
    *error = "no token file " + path;
    return false;
  }
  bool present = false;
  const std::string t = Read(path, "Token", "token", &present);
  if (!present || t.size() < 16) {
    *error = path + ": no token of at least 16 characters in [Token]";
    return false;
  }
  // The token is sent in header lines, which a line break would split; spaces are refused too.
  // Read as unsigned char, bytes from 0x80 up stay above 0x7f instead of turning negative.
  for (unsigned char c : t)
    if (c <= 0x20 || c >= 0x7f) {
      *error = path + ": the token holds a character other than printable ASCII";
      return false;
    }
  *token = t;
  return true;
}

}  // namespace dorrit_fleet
