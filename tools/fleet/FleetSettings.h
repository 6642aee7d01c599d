// dorrit-fleet's settings: the INI file (section [Fleet]) first, then the
// command line over it, as dorrit-bridge reads its own. The broker's
// address, credentials file and CA follow the bridge's rules (its parser and
// credentials reader are used as they are). Reading never throws; a bad value
// is refused with a one-line reason that never holds a secret.
#pragma once

#include <string>

namespace dorrit_fleet {

// Where the page and /metrics are served: "HOST:PORT" with HOST an IPv4
// address or "localhost", PORT 0..65535 (0: any free port).
struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 8480;
  bool loopback = true;  // 127.0.0.0/8 or localhost
};
bool ParseListen(const std::string& text, ListenAddress* out, std::string* error);

struct Settings {
  std::string broker;           // mqtt:// or mqtts:// address
  std::string listen = "127.0.0.1:8480";
  std::string credentialsFile;  // [Credentials] user=, password= (the bridge's form)
  std::string caFile;           // the CA that signed the broker's certificate (mqtts)
  bool tlsVerify = true;        // off only by an explicit "tls_verify = 0" in the INI file
  std::string tokenFile;        // [Token] token=SECRET: required on every request off loopback
  int keepAlive = 30;           // seconds
  int reconnectMax = 30;        // seconds, the cap of the reconnect back-off
  int maxRooms = 20000;         // rooms kept; messages of further ones are refused and counted
  int maxStreams = 32;          // live pages served at once
};

// The INI file's [Fleet] section over *settings: broker, listen,
// credentials_file, ca_file, tls_verify, token_file, keepalive,
// reconnect_max, max_rooms, max_streams. A missing file changes nothing.
// False with a reason for a bad value.
bool LoadIni(const std::string& path, Settings* settings, std::string* error);

// Checks the whole: a broker address, a listen address, positive numbers, and
// a token file whenever the listen address is not loopback.
bool Validate(const Settings& settings, std::string* error);

// Reads the token file ([Token] token=SECRET, at least 16 characters).
// False with a reason that never contains the token.
bool ReadToken(const std::string& path, std::string* token, std::string* error);

}  // namespace dorrit_fleet
