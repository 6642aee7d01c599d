// dorrit-bridge's settings: the INI file (section [Bridge]) first, then the
// command line over it. Reading never throws; a bad value is refused with a
// one-line reason. The credentials live in a file of their own, read once;
// they are never on the command line and never in a log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dorrit_bridge {

// "mqtt://HOST[:PORT]" (default port 1883) or "mqtts://HOST[:PORT]" (TLS,
// default 8883). HOST: a name or an IPv4 address; no user part, no path.
struct BrokerAddress {
  std::string host;
  int port = 0;
  bool tls = false;
};
bool ParseBroker(const std::string& text, BrokerAddress* out, std::string* error);

struct Settings {
  std::string broker;           // mqtt:// or mqtts:// address
  std::string device;           // the topic level after "dorrit/"; default the host name
  std::string router;           // bus router address (default $DORRIT_ROUTER)
  std::string platform = "Business_Platform";
  std::string credentialsFile;  // [Credentials] user=, password=
  std::string caFile;           // the CA that signed the broker's certificate (mqtts)
  bool tlsVerify = true;        // off only by an explicit "tls_verify = 0" in the INI file
  int keepAlive = 30;           // seconds
  double stateInterval = 1.0;   // seconds between two state publications, at least
  int queueBound = 1000;        // events kept while the broker is away
  int sessionExpiry = 86400;    // seconds the broker keeps the session after a loss
  int reconnectMax = 30;        // seconds, the cap of the reconnect back-off
  bool bus = false;             // every routed package on dorrit/<device>/bus
  std::vector<std::string> allowEvents;   // cmd/event actions that may run
  std::vector<std::string> allowQueries;  // cmd/query keys that may be asked
};

// The INI file's [Bridge] section over *settings: broker, device, router,
// platform, credentials_file, ca_file, tls_verify, keepalive, state_interval,
// queue_bound, session_expiry, reconnect_max, bus, allow_events,
// allow_queries (lists separated by blanks or commas). A missing file
// changes nothing. False with a reason for a bad value.
bool LoadIni(const std::string& path, Settings* settings, std::string* error);

// Checks the whole: a broker address, a device id usable as one topic level
// (no "/", "+", "#"; not empty), a router, positive numbers. False with a reason.
bool Validate(const Settings& settings, std::string* error);

// Reads the credentials file ([Credentials] user=NAME, password=SECRET).
// False with a reason that never contains the secret.
bool ReadCredentials(const std::string& path, std::string* user, std::string* password,
                     std::string* error);

// The list words of a setting: split at blanks and commas, empty words dropped.
std::vector<std::string> SplitList(const std::string& text);

// The default settings file: Bridge.ini in the configuration folder found
// beside the executable (as the plugin finds conf/).
std::string DefaultIniPath();

}  // namespace dorrit_bridge
