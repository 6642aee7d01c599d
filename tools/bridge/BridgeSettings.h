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
  int keepAlive = 30;           // seconds (at least 12): a silent broker is noticed within it
  double stateInterval = 1.0;   // seconds between two state publications, at least
  int queueBound = 1000;        // events kept while the broker is away
  int64_t queueBytes = 4 << 20; // ... and their bytes (topics and payloads)
  int commandMaxBytes = 65536;  // a larger command is refused before it is parsed
  int commandMaxAge = 30;       // seconds: an older command is refused, never run
  int maxInflight = 20;         // publications handed to libmosquitto and not yet acknowledged
  int sessionExpiry = 86400;    // seconds the broker keeps the session after a loss
  int reconnectMax = 30;        // seconds, the cap of the reconnect back-off
  bool bus = false;             // every routed package on dorrit/<device>/bus
  std::vector<std::string> allowEvents;   // cmd/event actions that may run
  std::vector<std::string> allowQueries;  // cmd/query keys that may be asked
};

// The INI file's [Bridge] section over *settings: broker, device, router,
// platform, credentials_file, ca_file, tls_verify, keepalive, state_interval,
// queue_bound, queue_bytes, command_max_bytes, command_max_age,
// session_expiry, reconnect_max, bus, allow_events, allow_queries (lists
// separated by blanks or commas). Texts are UTF-8. A missing file changes
// nothing. False with a reason for a bad value.
bool LoadIni(const std::string& path, Settings* settings, std::string* error);

// The longest device id, in bytes.
constexpr size_t kDeviceIdMaxBytes = 64;
// Why `id` cannot be a device id ("" when it can): one topic level of valid
// UTF-8 without "/", "+", "#" or control characters, 1 to kDeviceIdMaxBytes bytes.
std::string DeviceIdProblem(const std::string& id);

// Checks the whole: a broker address, the device id, a router, positive
// numbers, allow-lists of the platform's own action and query names (an
// entry that is not one, such as a comment or another letter case, is
// refused with the nearest known name). False with a reason.
bool Validate(const Settings& settings, std::string* error);

// Reads the credentials file ([Credentials] user=NAME, password=SECRET). A
// file that group or others may read or write is refused, as ssh refuses
// such a key ("chmod 600"). False with a reason that never contains the secret.
bool ReadCredentials(const std::string& path, std::string* user, std::string* password,
                     std::string* error);

// The list words of a setting: split at blanks and commas (blanks around
// entries trimmed), empty words dropped.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace dorrit_bridge
