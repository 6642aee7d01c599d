// dorrit-bridge: the device on an MQTT broker.
//
//   dorrit-bridge --broker mqtt://HOST:PORT [--device ID] [--router ADDRESS]
//                 [--config FILE] [--credentials FILE] [--ca-file FILE] ...
//
// Settings come from the [Bridge] section of conf/Bridge.ini (or --config),
// then the command line over them. Runs until Ctrl+C or SIGTERM; exit 0
// after a clean stop, 1 when it could not start, 2 for bad settings.
#include "Bridge.h"
#include "BridgeSettings.h"
#include "os/Environment.h"
#include "os/HostName.h"
#include "os/Path.h"
#include "tools/common/ConfFile.h"
#include "tools/common/ToolCli.h"

#include <CLI/CLI.hpp>

#include <iostream>

static int BridgeMain(int argc, char** argv) {
  using namespace dorrit_bridge;
  CLI::App app{"dorrit-bridge: puts the device on an MQTT broker (state, front, decisions) and "
               "runs allowed commands from it",
               "dorrit-bridge"};
  app.set_version_flag("--version", dorrit_tools::VersionText("dorrit-bridge"));
  Settings cli;
  std::string config = dorrit_tools::ConfFilePath("Bridge.ini");
  std::vector<std::string> allowEvents, allowQueries;
  auto* configOption =
      app.add_option("--config", config, "settings file ([Bridge] section)")->capture_default_str();
  auto* broker = app.add_option("--broker", cli.broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  auto* device = app.add_option("--device", cli.device, "device id, one topic level (default: the host name)");
  // DORRIT_ROUTER is read after the parse, wide on Windows.
  auto* router = app.add_option("--router", cli.router,
                                "router address: tcp://127.0.0.1:PORT or sock://PATH "
                                "(default: $DORRIT_ROUTER)");
  auto* platform = app.add_option("--platform", cli.platform, "the platform's bus name");
  auto* creds = app.add_option("--credentials", cli.credentialsFile,
                               "file with [Credentials] user=... password=... for the broker");
  auto* ca = app.add_option("--ca-file", cli.caFile, "CA certificate of the broker (mqtts)");
  auto* keepalive = app.add_option("--keepalive", cli.keepAlive,
                                   "seconds within which a broker that stops answering is noticed")
                        ->check(CLI::Range(12, 65535));
  auto* interval = app.add_option("--state-interval", cli.stateInterval,
                                  "seconds between two state publications, at least")
                       ->check(CLI::NonNegativeNumber);
  auto* bound = app.add_option("--queue-bound", cli.queueBound,
                               "events kept while the broker is away")
                    ->check(CLI::PositiveNumber);
  auto* bytes = app.add_option("--queue-bytes", cli.queueBytes,
                               "bytes of the events kept while the broker is away")
                    ->check(CLI::Range(int64_t{1024}, int64_t{1} << 40));
  auto* maxBytes = app.add_option("--command-max-bytes", cli.commandMaxBytes,
                                  "a larger command is refused before it is read")
                       ->check(CLI::Range(16, 1 << 28));
  auto* maxAge = app.add_option("--command-max-age", cli.commandMaxAge,
                                "seconds: an older command is refused, never run")
                     ->check(CLI::Range(1, 86400 * 365));
  auto* reconnect = app.add_option("--reconnect-max", cli.reconnectMax,
                                   "cap of the reconnect back-off, seconds")
                        ->check(CLI::PositiveNumber);
  auto* expiry = app.add_option("--session-expiry", cli.sessionExpiry,
                                "seconds the broker keeps the session")
                     ->check(CLI::NonNegativeNumber);
  auto* allowE = app.add_option("--allow-event", allowEvents, "an event action cmd/event may run");
  auto* allowQ = app.add_option("--allow-query", allowQueries, "a key cmd/query may ask");
  auto* bus = app.add_flag("--bus", cli.bus, "every routed package on dorrit/<device>/bus");
  if (const int parsed = dorrit_tools::ParseArguments(app, argc, argv); parsed >= 0) return parsed;
  if (!router->count()) {
    // The environment comes before the INI file, as an option would.
    cli.router = TavrinBoard::os::EnvironmentValue("DORRIT_ROUTER");
  }

  Settings s;
  std::string error;
  // The default file may be absent (every setting then comes from the command line); a file
  // the user names must be there, or a typo would pass silently.
  if (configOption->count() && !TavrinBoard::os::FileExists(config)) {
    std::cerr << "dorrit-bridge: cannot read " << config << ": no such file" << std::endl;
    return 2;
  }
  if (!LoadIni(config, &s, &error)) {
    std::cerr << "dorrit-bridge: " << error << std::endl;
    return 2;
  }
  if (broker->count()) s.broker = cli.broker;
  if (device->count()) s.device = cli.device;
  if (router->count() || !cli.router.empty()) s.router = cli.router;
  if (platform->count()) s.platform = cli.platform;
  if (creds->count()) s.credentialsFile = cli.credentialsFile;
  if (ca->count()) s.caFile = cli.caFile;
  if (keepalive->count()) s.keepAlive = cli.keepAlive;
  if (interval->count()) s.stateInterval = cli.stateInterval;
  if (bound->count()) s.queueBound = cli.queueBound;
  if (bytes->count()) s.queueBytes = cli.queueBytes;
  if (maxBytes->count()) s.commandMaxBytes = cli.commandMaxBytes;
  if (maxAge->count()) s.commandMaxAge = cli.commandMaxAge;
  if (reconnect->count()) s.reconnectMax = cli.reconnectMax;
  if (expiry->count()) s.sessionExpiry = cli.sessionExpiry;
  // Each option value is a list like the INI file's, blanks around entries trimmed.
  auto words = [](const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const std::string& v : values)
      for (std::string& w : SplitList(v)) out.push_back(std::move(w));
    return out;
  };
  if (allowE->count()) s.allowEvents = words(allowEvents);
  if (allowQ->count()) s.allowQueries = words(allowQueries);
  if (bus->count()) s.bus = true;
  if (s.device.empty()) s.device = TavrinBoard::os::HostName();
  if (!Validate(s, &error)) {
    std::cerr << "dorrit-bridge: " << error << std::endl;
    return 2;
  }

  BrokerAddress address;
  ParseBroker(s.broker, &address, &error);
  MqttOptions m;
  m.host = address.host;
  m.port = address.port;
  m.tls = address.tls;
  m.caFile = s.caFile;
  m.tlsVerify = s.tlsVerify;
  m.clientId = "dorrit-bridge-" + s.device;
  m.keepAlive = s.keepAlive;
  m.sessionExpiry = s.sessionExpiry;
  m.reconnectMax = s.reconnectMax;
  if (!s.credentialsFile.empty() && !ReadCredentials(s.credentialsFile, &m.user, &m.password, &error)) {
    std::cerr << "dorrit-bridge: " << error << std::endl;
    return 2;
  }
  Bridge bridge(s, m, std::cout);
  return bridge.Run();
}

int main(int argc, char** argv) {
  return dorrit_tools::GuardedMain("dorrit-bridge", [&] { return BridgeMain(argc, argv); });
}
