// dorrit-fleet: every room on one page, in Prometheus, from the broker.
//
//   dorrit-fleet --broker URL [--listen HOST:PORT] [--config FILE] ...
//   dorrit-fleet list --broker URL [--json]
//   dorrit-fleet forget DEVICE --broker URL [--yes]
//
// Settings come from the [Fleet] section of conf/Fleet.ini (or --config),
// then the command line over them. The service runs until Ctrl+C or SIGTERM;
// exit 0 after a clean stop, 1 when it could not start, 2 for bad settings.
#include "FleetCommands.h"
#include "FleetService.h"
#include "FleetSettings.h"
#include "os/HostName.h"
#include "os/Memory.h"
#include "tools/common/ConfFile.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <iostream>

#ifndef DORRIT_FLEET_VERSION
#define DORRIT_FLEET_VERSION "0"
#endif

int main(int argc, char** argv) {
  using namespace dorrit_fleet;
  // The server's threads build the page's and /metrics' documents: two heaps
  // keep the process near what it uses (one per thread keeps each one's peak).
  TavrinBoard::os::LimitHeapArenas(2);
  CLI::App app{"dorrit-fleet: every meeting room on one live page and in Prometheus' /metrics, "
               "read from the devices' MQTT broker (read-only)",
               "dorrit-fleet"};
  app.set_version_flag("--version", std::string("dorrit-fleet ") + DORRIT_FLEET_VERSION);
  app.fallthrough();
  Settings cli;
  std::string config = dorrit_tools::ConfFilePath("Fleet.ini");
  app.add_option("--config", config, "settings file ([Fleet] section)")->capture_default_str();
  auto* broker = app.add_option("--broker", cli.broker, "mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  auto* listen = app.add_option("--listen", cli.listen,
                                "HOST:PORT of the page and /metrics (default 127.0.0.1:8480; "
                                "off loopback only with --token-file)");
  auto* creds = app.add_option("--credentials", cli.credentialsFile,
                               "file with [Credentials] user=... password=... for the broker");
  auto* ca = app.add_option("--ca-file", cli.caFile, "CA certificate of the broker (mqtts)");
  auto* token = app.add_option("--token-file", cli.tokenFile,
                               "file with [Token] token=... asked of every HTTP request");
  auto* keepalive = app.add_option("--keepalive", cli.keepAlive, "MQTT keep-alive, seconds")
                        ->check(CLI::Range(5, 65535));
  auto* reconnect = app.add_option("--reconnect-max", cli.reconnectMax,
                                   "cap of the reconnect back-off, seconds")
                        ->check(CLI::Range(1, 3600));
  auto* rooms = app.add_option("--max-rooms", cli.maxRooms, "rooms kept at most")
                    ->check(CLI::Range(1, 10000000));
  auto* streams = app.add_option("--max-streams", cli.maxStreams, "live pages served at once")
                      ->check(CLI::Range(1, 1000));

  bool json = false;
  CLI::App* list = app.add_subcommand("list", "every device the broker keeps: online, front, last seen");
  list->add_flag("--json", json, "one JSON array instead of a table");
  std::string device;
  bool yes = false;
  CLI::App* forget = app.add_subcommand(
      "forget", "clear a decommissioned device's retained topics (asks first)");
  forget->add_option("DEVICE", device, "the device id")->required();
  forget->add_flag("--yes", yes, "do not ask");
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);

  Settings s;
  std::string error;
  if (!LoadIni(config, &s, &error)) {
    std::cerr << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  if (broker->count()) s.broker = cli.broker;
  if (listen->count()) s.listen = cli.listen;
  if (creds->count()) s.credentialsFile = cli.credentialsFile;
  if (ca->count()) s.caFile = cli.caFile;
  if (token->count()) s.tokenFile = cli.tokenFile;
  if (keepalive->count()) s.keepAlive = cli.keepAlive;
  if (reconnect->count()) s.reconnectMax = cli.reconnectMax;
  if (rooms->count()) s.maxRooms = cli.maxRooms;
  if (streams->count()) s.maxStreams = cli.maxStreams;
  if (!Validate(s, &error)) {
    std::cerr << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  // One client id per run: two fleets (or a list beside the service) never
  // take each other's connection.
  const std::string id = "dorrit-fleet-" + TavrinBoard::os::HostName() + "-" +
                         std::to_string(static_cast<long>(::getpid()));
  dorrit_bridge::MqttOptions m;
  if (!MqttOptionsFor(s, id, &m, &error)) {
    std::cerr << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  if (*list) return ListCommand(m, json, std::cout, std::cerr);
  if (*forget) return ForgetCommand(m, device, yes, std::cin, std::cout, std::cerr);

  std::string secret;
  if (!s.tokenFile.empty() && !ReadToken(s.tokenFile, &secret, &error)) {
    std::cerr << "dorrit-fleet: " << error << std::endl;
    return 2;
  }
  FleetService service(s, m, secret, std::cout);
  return service.Run();
}
