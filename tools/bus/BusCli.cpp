#include "BusCli.h"

#include "AppsCommand.h"
#include "BusClient.h"
#include "BusCommands.h"
#include "BusWire.h"
#include "NamesCommand.h"
#include "Chart.h"
#include "Player.h"
#include "Recording.h"
#include "Scenario.h"
#include "ScenarioMaker.h"
#include "StatusCommand.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <fstream>
#include <sstream>

#ifndef DORRIT_BUS_VERSION
#define DORRIT_BUS_VERSION "0"
#endif

namespace dorrit_bus {

namespace {

const char* const kNoRouter = "no router address: use --router ADDRESS or set DORRIT_ROUTER";

int Fail(std::ostream& err, int code, const std::string& reason) {
  err << "dorrit-bus: " << reason << std::endl;
  return code;
}

// Time-outs travel in whole seconds.
unsigned Seconds(double s) { return static_cast<unsigned>(s < 1 ? 1 : s + 0.5); }

std::string ClientName(const Invocation& inv) {
  return inv.as.empty() ? "dorrit-bus-" + GenSequence() : inv.as;
}

// Resolves the router and opens a link named `name`.
Link* Open(BusClient& client, const Invocation& inv, const std::string& name,
           std::string* reason) {
  if (inv.router.empty()) {
    *reason = kNoRouter;
    return nullptr;
  }
  const Clock::time_point deadline = After(inv.timeout);
  if (!client.Resolve(inv.router, deadline, reason)) return nullptr;
  return client.Connect(name, deadline, reason);
}

// Sends a request; when it wants an answer, waits for it: 0 on Success,
// 1 on another Result, 2 without router or answer.
int Exchange(const Invocation& inv, const Json::Value& request, Json::Value* answer,
             std::ostream& err) {
  BusClient client;
  std::string reason;
  Link* link = Open(client, inv, Text(request, "Sender"), &reason);
  if (!link) return Fail(err, 2, reason);
  if (!client.Send(link, request, &reason)) return Fail(err, 2, reason);
  if (!Flag(request, "NeedResponse")) return 0;
  if (!client.WaitResponse(link, Text(request, "Sequence"), After(inv.timeout), answer, &reason))
    return Fail(err, 2, "no answer from " + Text(request, "Receiver") + ": " + reason);
  if (Text(*answer, "Result") != "Success") {
    std::string why = Text(*answer, "Result");
    if (why.empty()) why = "an answer without Result";
    if (!Text(*answer, "ErrCode").empty()) why += " " + Text(*answer, "ErrCode");
    if (!Text(*answer, "ErrMsg").empty()) why += ": " + Text(*answer, "ErrMsg");
    return Fail(err, 1, Text(request, "Receiver") + " answered " + why);
  }
  return 0;
}

int Monitor(const Invocation& inv, std::ostream& out, std::ostream& err) {
  BusClient client;
  std::string reason;
  Link* link = Open(client, inv, "Monitor-" + GenSequence(), &reason);
  if (!link) return Fail(err, 2, reason);
  bool stop = false;
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop = true;
  });
  // The header goes where it does not disturb a stream of JSON lines.
  (inv.json ? err : out) << "monitoring " << client.Endpoint() << " as " << link->Name()
                         << " (Ctrl+C to stop)" << std::endl;
  for (;;) {
    client.RunUntil(
        [&] {
          auto& inbox = link->Inbox();
          while (!inbox.empty()) {
            const Json::Value& p = inbox.front();
            if (inv.json)
              out << CompactJson(p) << std::endl;
            else
              out << ClockText(std::chrono::system_clock::now()) << "  " << DescribePackage(p)
                  << std::endl;
            inbox.pop_front();
          }
          for (const auto& n : link->Notes())
            out << ClockText(std::chrono::system_clock::now()) << "  (" << n << ")" << std::endl;
          link->Notes().clear();
          return stop || !link->IsOpen();
        },
        After(3600));
    if (stop) return 0;
    if (!link->IsOpen()) return Fail(err, 2, "connection to the router lost: " + link->Error());
  }
}

int Play(const Invocation& inv, std::ostream& out, std::ostream& err) {
  std::ifstream in(inv.file, std::ios::binary);
  if (!in) return Fail(err, 2, "cannot read " + inv.file);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value doc;
  std::string reason;
  if (!ParseJson(text.str(), &doc, &reason)) return Fail(err, 2, inv.file + ": " + reason);
  Scenario scenario;
  if (!ParseScenario(doc, &scenario, &reason)) return Fail(err, 2, inv.file + ": " + reason);
  if (inv.router.empty()) return Fail(err, 2, kNoRouter);
  BusClient client;
  if (!client.Resolve(inv.router, After(inv.timeout), &reason)) return Fail(err, 2, reason);
  PlayOptions options;
  options.name = inv.as;
  options.verbose = inv.verbose;
  Player player(client, scenario, out, options);
  const int status = player.Run(&reason);
  out.flush();
  return status == 0 ? 0 : Fail(err, status, reason);
}

}  // namespace

int ParseCommandLine(int argc, const char* const* argv, Invocation* inv, std::ostream& out,
                     std::string* error) {
  CLI::App app{"Talks to the platform and watches the bus, through dorrit-router.\n"
               "Exit status: 0 success, 1 failure answer or unmet expectation, "
               "2 no router, time-out or bad arguments.",
               "dorrit-bus"};
  app.set_version_flag("--version", std::string("dorrit-bus ") + DORRIT_BUS_VERSION);
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--router", inv->router, "router address: tcp://127.0.0.1:PORT or sock://PATH")
      ->envname("DORRIT_ROUTER");
  app.add_option("--as", inv->as, "the client's name on the bus (default: dorrit-bus-NNNNNN)");
  app.add_flag("--force", inv->force, "let --as take a name another connection holds");
  app.add_option("--timeout", inv->timeout, "seconds to wait for the router and for answers")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);

  auto* query = app.add_subcommand("query", "ask the platform (a \"Query\") and print the answer");
  query->add_option("KEY", inv->keys, "members to ask for, e.g. CurrentApp MeetingStatus")
      ->required();
  query->add_option("--to", inv->to, "receiver: an application (Business_ is added) or a bus name")
      ->capture_default_str();
  query->add_flag("--compact", inv->compact, "print the answer on one line");

  auto* event = app.add_subcommand("event", "raise an event {\"Action\": ACTION, \"Parameter\": ...}");
  event->add_option("ACTION", inv->action, "the action, e.g. Reset or PlatformXmlConfig")
      ->required();
  event->add_option("--to", inv->to, "receiving application (Business_ is added) or All")
      ->capture_default_str();
  event->add_option("--param", inv->param, "the inner \"Parameter\" as JSON text (default {})");
  event->add_flag("--wait", inv->wait, "ask for the answer and wait for it");

  auto* state = app.add_subcommand("state", "send an application's \"StateChanged\" report");
  state->add_option("APP", inv->app, "the reporting application, e.g. ChromeApp")->required();
  state->add_option("PHASE", inv->phase, "start or stop")
      ->required()
      ->check(CLI::IsMember({"start", "stop"}));
  state->add_option("STATUS", inv->pairs, "status members KEY=VALUE, e.g. MeetingStatus=InUse");
  state->add_option("--count", inv->count, "BusinessCnt of a stop: the business left")
      ->capture_default_str();
  state->add_option("--to", inv->to, "receiver (default the platform)")->capture_default_str();

  auto* monitor = app.add_subcommand("monitor", "print every package the router routes");
  monitor->add_flag("--json", inv->json, "one compact JSON package per line");

  auto* play = app.add_subcommand("play", "play a scenario file and check its expectations");
  play->add_option("FILE", inv->file, "the scenario (JSON)")->required();
  play->add_flag("--verbose", inv->verbose, "also print every package the monitor sees");

  auto* record = app.add_subcommand("record", "write every routed package to a file, one JSON line each");
  record->add_option("FILE", inv->file, "the recording (replaced)")->required();
  record->add_option("--duration", inv->duration, "seconds to record (default: until Ctrl+C)")
      ->check(CLI::PositiveNumber);

  auto* chart = app.add_subcommand("chart", "draw a recording as one HTML page (sequence chart, "
                                             "application in front, latencies)");
  chart->add_option("FILE", inv->file, "the recording")->required();
  chart->add_option("-o,--output", inv->output, "the page (default: FILE with .html)");
  chart->add_option("--platform", inv->platform, "the platform's bus name in the recording")
      ->capture_default_str();

  auto* status = app.add_subcommand("status", "the device's state as the platform answers it");
  status->add_flag("--json", inv->json, "the platform's answer as JSON");
  status->add_option("--to", inv->to, "the platform's bus name")->capture_default_str();

  auto* apps = app.add_subcommand("apps", "the application catalogue built into the plugin");
  apps->add_option("APP", inv->app, "one application (name or bus name) in full");
  apps->add_flag("--json", inv->json, "as JSON");

  auto* scenario = app.add_subcommand("scenario", "turn a recording into a scenario for play");
  scenario->add_option("FILE", inv->file, "the recording")->required();
  scenario->add_option("-o,--output", inv->output, "the scenario (default: standard output)");
  scenario->add_option("--platform", inv->platform, "the platform's bus name in the recording")
      ->capture_default_str();

  auto* bench = AddBenchCommand(app, inv);

  auto* names = app.add_subcommand("names", "the connections registered at the router");
  names->add_flag("--json", inv->json, "the router's list as JSON");

  for (auto* sub : {query, event, state, monitor, play, record, chart, status, apps, scenario, bench,
                    names})
    sub->footer("Common options, before or after the command: --router ADDRESS (or DORRIT_ROUTER),\n"
                "--as NAME, --timeout SECONDS (see dorrit-bus --help).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::ostringstream ignored;
      app.exit(e, out, ignored);
      return 0;
    }
    *error = std::string(e.what()) + " (see dorrit-bus --help)";
    return 2;
  }
  for (auto* sub : {query, event, state, monitor, play, record, chart, status, apps, scenario, bench,
                    names})
    if (sub->parsed()) inv->command = sub->get_name();
  return -1;
}

bool BuildRequest(const Invocation& inv, const std::string& client, Json::Value* request,
                  std::string* error) {
  const std::string receiver = BusinessName(inv.to.empty() ? "Business_Platform" : inv.to);
  if (inv.command == "query") {
    *request = MakeRequest(client, receiver, "Query", QueryParameter(inv.keys), true,
                           Seconds(inv.timeout));
    return true;
  }
  if (inv.command == "status") {
    *request = MakeRequest(client, receiver, "Query", QueryParameter(StatusKeys()), true,
                           Seconds(inv.timeout));
    return true;
  }
  if (inv.command == "event") {
    Json::Value inner;
    if (!inv.param.empty() && !ParseJson(inv.param, &inner, error)) {
      *error = "--param: " + *error;
      return false;
    }
    *request = MakeRequest(client, receiver, "Event", EventParameter(inv.action, inner), inv.wait,
                           Seconds(inv.timeout));
    return true;
  }
  if (inv.command == "state") {
    Json::Value status(Json::objectValue), inner;
    if (!AddKeyValues(inv.pairs, &status, error) ||
        !StateParameter(inv.phase, inv.count, status, &inner, error))
      return false;
    *request = StateRequest(inv.app, receiver, inner);
    return true;
  }
  *error = "\"" + inv.command + "\" sends no single request";
  return false;
}

int RunCommand(const Invocation& inv, std::ostream& out, std::ostream& err) {
  if (inv.command == "names") return RunNames(inv, out, err);
  if (const int refused = RefuseTakenName(inv, err)) return refused;
  if (inv.command == "monitor") return Monitor(inv, out, err);
  if (inv.command == "play") return Play(inv, out, err);
  if (inv.command == "record") return RunRecord(inv, out, err);
  if (inv.command == "chart") return RunChart(inv, out, err);
  if (inv.command == "apps") return RunApps(inv, out, err);
  if (inv.command == "scenario") return RunScenario(inv, out, err);
  if (inv.command == "bench") return RunBench(inv, out, err);

  const std::string client = ClientName(inv);
  Json::Value request, answer;
  std::string reason;
  if (!BuildRequest(inv, client, &request, &reason)) return Fail(err, 2, reason);
  if (inv.command == "state") {
    // The report carries the application's name as Sender but leaves on the
    // client's own connection, so a running application's is not taken over.
    BusClient bus;
    Link* link = Open(bus, inv, client, &reason);
    if (!link) return Fail(err, 2, reason);
    if (!bus.Send(link, request, &reason)) return Fail(err, 2, reason);
    return 0;
  }
  const int status = Exchange(inv, request, &answer, err);
  if (status != 0) return status;
  const Json::Value& result = Member(answer, "Parameter");
  if (inv.command == "query")
    out << (inv.compact ? CompactJson(result) : IndentedJson(result)) << std::endl;
  else if (inv.command == "status")
    out << (inv.json ? IndentedJson(result) + "\n" : StatusText(result, Text(request, "Receiver")))
        << std::flush;
  else if (inv.wait && !result.isNull())
    out << IndentedJson(result) << std::endl;
  return 0;
}

}  // namespace dorrit_bus
