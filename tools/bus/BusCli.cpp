#include "BusCli.h"

#include "AppsCommand.h"
#include "BusClient.h"
#include "tools/buscore/BusCommands.h"
#include "tools/buscore/BusWire.h"
#include "tools/buscore/NameNotice.h"
#include "NamesCommand.h"
#include "Chart.h"
#include "Colour.h"
#include "PlayReport.h"
#include "Player.h"
#include "RecordCommand.h"
#include "ReplyCommand.h"
#include "Scenario.h"
#include "ScenarioMaker.h"
#include "StatusCommand.h"
#include "os/Environment.h"
#include "platform/AppCatalog.h"
#include "os/Path.h"
#include "tools/buscore/Vocabulary.h"
#include "tools/common/OutputFile.h"
#include "os/Terminal.h"
#include "tools/common/ToolCli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace dorrit_bus {
// The request of a sending command, without the request for the router's
// answer when it cannot deliver it.
bool BuildPackage(const Invocation& inv, const std::string& client, Json::Value* request,
                  std::string* error);

namespace {

const char* const kNoRouter = "no router address: use --router ADDRESS or set DORRIT_ROUTER";

// Hands `code` back unchanged, so a caller can print the reason and leave in one statement: return
// Fail(err, 2, reason).
int Fail(std::ostream& err, int code, const std::string& reason) {
  err << "dorrit-bus: " << reason << std::endl;
  return code;
}

// Requests are not failures whatever they carry; a response is one unless its Result is exactly
// "Success", so an empty Result counts as a failure too.
bool IsFailureAnswer(const Json::Value& p) {
  return Text(p, "MsgType") == "Response" && Text(p, "Result") != "Success";
}

void Warn(std::ostream& err, const std::string& text) {
  err << "dorrit-bus: warning: " << text << std::endl;
}

// Time-outs travel in whole seconds.
unsigned Seconds(double s) { return static_cast<unsigned>(s < 1 ? 1 : s + 0.5); }

// The platform under its usual bus name: the one whose actions and query
// keys dorrit-bus knows.
bool IsThePlatform(const std::string& receiver) { return receiver == "Business_Platform"; }

// A receiver that is neither "All" nor an application of the catalogue.
void WarnUnknownReceiver(const std::string& receiver, std::ostream& err) {
  if (receiver == "All" || InCatalogue(receiver)) return;
  Warn(err, "no application \"" + AppName(receiver) + "\" in the catalogue" +
                NearestText(AppName(receiver), CatalogueNames()) + "; sent to " + receiver +
                " all the same");
}

bool Known(const std::string& name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Names the filters of monitor and record hold that nothing on the bus
// carries: a warning each, naming the nearest known ones; wildcards and the
// tools' drawn names (dorrit-bus-NNNNNN, Monitor-NNNNNN) are taken as given.
void WarnUnknownFilters(const FilterRules& rules, std::ostream& err) {
  std::vector<std::string> apps = CatalogueNames();
  apps.insert(apps.end(), {"All", "Platform"});
  for (const auto* names : {&rules.senders, &rules.receivers})
    for (const auto& n : *names) {
      if (HasWildcard(n) || InCatalogue(n) || Known(n, apps) || n.rfind("dorrit-", 0) == 0 ||
          n.rfind("Monitor", 0) == 0)
        continue;
      Warn(err, "no application \"" + AppName(n) + "\" in the catalogue" +
                    NearestText(AppName(n), apps) + "; filtering on it all the same");
    }
  for (const auto& key : rules.keys)
    if (!HasWildcard(key) && !Known(key, PlatformQueryKeys()))
      Warn(err, "the platform answers no query key \"" + key + "\"" +
                    NearestText(key, PlatformQueryKeys()) + "; filtering on it all the same");
  std::vector<std::string> actions = PlatformActions();
  for (const auto& a : PlatformRaisedActions()) actions.push_back(a);
  for (const auto& entry : AppCatalog::Instance().GetApps()) {
    for (const auto& a : entry.second.abilities) actions.push_back(a.first);
    for (const auto& e : entry.second.events) actions.push_back(e.first);
  }
  // The capability calls the platform makes itself.
  actions.insert(actions.end(), {"EsharePortInitFailed", "HostedNetworkSwitched", "NetworkStateChange"});
  // The router's own notices to monitors.
  actions.insert(actions.end(), {"NameOwnerChanged", "CopiesLost"});
  for (const auto& action : rules.actions)
    if (!HasWildcard(action) && !Known(action, actions))
      Warn(err, "no action \"" + action + "\" is known on the bus" +
                    NearestText(action, actions) + "; filtering on it all the same");
}

// The name the command registers: a report goes under the reporting
// application's own bus name (the router passes only packages whose Sender
// is a name of their connection), everything else under --as or a drawn one.
std::string ClientName(const Invocation& inv) {
  if (inv.command == "state") return BusinessName(inv.app);
  return inv.as.empty() ? "dorrit-bus-" + GenSequence() : inv.as;
}

// Resolves the router and opens a link named `name`.
Link* Open(BusClient& client, const Invocation& inv, const std::string& name,
           std::string* reason) {
  if (inv.router.empty()) {
    *reason = kNoRouter;
    return nullptr;
  }
  // One deadline covers both steps: with --timeout 5, a router file that takes 3 seconds to appear
  // leaves 2 seconds for the connection.
  const Clock::time_point deadline = After(inv.timeout);
  if (!client.Resolve(inv.router, deadline, reason)) return nullptr;
  // The client owns the link, so the pointer must not be used after the client is gone.
  return client.Connect(name, deadline, reason);
}

// The router's answer to a request it dropped because no connection has
// the receiver's name (asked for with "ReportUndelivered").
bool IsUndelivered(const Json::Value& answer) {
  return Text(answer, "ErrCode") == "997" && answer.isMember("Undelivered");
}

int NotOnTheBus(std::ostream& err, const std::string& receiver) {
  return Fail(err, kNotOnTheBus,
              AppName(receiver) + " is not on the bus (dorrit-bus names lists who is)");
}

// After a request that wants no answer: asks the router itself ("Platform")
// a members-less query on the same link. The router handles a connection's
// frames in order, so by its answer it has routed the request or answered
// that nobody has the receiver's name. 0 delivered, kNotOnTheBus, or 2.
int Confirm(BusClient& client, Link* link, const Json::Value& request, double timeout,
            std::ostream& err) {
  Json::Value ping = MakeRequest(link->Name(), "Platform", "Query", Json::Value(Json::objectValue),
                                 true, Seconds(timeout));
  const std::string pingSeq = Text(ping, "Sequence"), seq = Text(request, "Sequence");
  std::string reason;
  if (!client.Send(link, ping, &reason)) return Fail(err, 2, reason);
  bool undelivered = false, confirmed = false;
  client.RunUntil(
      [&] {
        auto& inbox = link->Inbox();
        for (auto it = inbox.begin(); it != inbox.end();) {
          if (Text(*it, "MsgType") == "Response" && Text(*it, "Sequence") == seq &&
              IsUndelivered(*it))
            undelivered = true;
          if (Text(*it, "MsgType") == "Response" && Text(*it, "Sequence") == pingSeq)
            confirmed = true;
          it = inbox.erase(it);
        }
        return undelivered || confirmed || !link->IsOpen();
      },
      After(timeout));
  if (undelivered) return NotOnTheBus(err, Text(request, "Receiver"));
  if (confirmed) return 0;
  return Fail(err, 2, link->IsOpen() ? "the router did not confirm within the time-out"
                                     : "connection to the router lost: " + link->Error());
}

// Sends a request; when it wants an answer, waits for it: 0 on Success,
// 1 on another Result, 2 without router or answer, kNotOnTheBus when the
// router says nobody has the receiver's name.
int Exchange(const Invocation& inv, const Json::Value& request, Json::Value* answer,
             std::ostream& err, const std::function<void()>& sent) {
  BusClient client;
  std::string reason;
  Link* link = Open(client, inv, Text(request, "Sender"), &reason);
  if (!link) return Fail(err, 2, reason);
  if (!client.Send(link, request, &reason)) return Fail(err, 2, reason);
  sent();
  if (!Flag(request, "NeedResponse")) return Confirm(client, link, request, inv.timeout, err);
  if (!client.WaitResponse(link, Text(request, "Sequence"), After(inv.timeout), answer, &reason))
    return Fail(err, 2, "no answer from " + Text(request, "Receiver") + ": " + reason);
  if (IsUndelivered(*answer)) return NotOnTheBus(err, Text(request, "Receiver"));
  if (Text(*answer, "Result") != "Success") {
    std::string why = Text(*answer, "Result");
    if (why.empty()) why = "an answer without Result";
    if (!Text(*answer, "ErrCode").empty()) why += " " + Text(*answer, "ErrCode");
    if (!Text(*answer, "ErrMsg").empty()) why += ": " + Text(*answer, "ErrMsg");
    return Fail(err, 1,
                Palette::For(TavrinBoard::os::StdStream::kError)
                    .Fail(Text(request, "Receiver") + " answered " + why));
  }
  return 0;
}

int Monitor(const Invocation& inv, std::ostream& out, std::ostream& err) {
  BusClient client;
  std::string reason;
  Link* link = Open(client, inv, "Monitor-" + GenSequence(), &reason);
  if (!link) return Fail(err, 2, reason);
  PackageFilter filter(inv.filter);
  const Palette palette = Palette::For(TavrinBoard::os::StdStream::kOutput);
  bool stop = false;
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) {
    if (!ec) stop = true;
  });
  // The header is not output: it goes where it disturbs no pipe.
  err << "monitoring " << client.Endpoint() << " as " << link->Name() << " (Ctrl+C to stop)"
      << std::endl;
  long shown = 0;
  for (;;) {
    client.RunUntil(
        [&] {
          auto& inbox = link->Inbox();
          while (!inbox.empty()) {
            const Json::Value& p = inbox.front();
            if (filter.Keep(p) && !(inv.count_limit > 0 && shown >= inv.count_limit)) {
              ++shown;
              NameNotice notice;
              if (inv.json)
                out << RecordLine(NowMicros(), p) << std::endl;  // a recording's line
              else if (ReadNameNotice(p, &notice))
                out << ClockText(std::chrono::system_clock::now()) << "  "
                    << NameNoticeLine(notice) << std::endl;  // a name goes
              else
                out << ClockText(std::chrono::system_clock::now()) << "  "
                    << (IsFailureAnswer(p) ? palette.Fail(DescribePackage(p)) : DescribePackage(p))
                    << std::endl;
            }
            inbox.pop_front();
          }
          for (const auto& n : link->Notes())
            out << ClockText(std::chrono::system_clock::now()) << "  (" << n << ")" << std::endl;
          link->Notes().clear();
          return stop || !link->IsOpen() || (inv.count_limit > 0 && shown >= inv.count_limit);
        },
        After(3600));
    if (stop || (inv.count_limit > 0 && shown >= inv.count_limit)) return 0;
    if (!link->IsOpen()) return Fail(err, 2, "connection to the router lost: " + link->Error());
  }
}

// The folder a file is to be written in exists and is a folder.
bool FolderExists(const std::string& file) {
  std::string folder = TavrinBoard::os::DirectoryOf(file);
  if (folder.empty()) return true;
  std::error_code ec;
  return std::filesystem::is_directory(TavrinBoard::os::FileSystemPath(folder), ec);
}

int Play(const Invocation& inv, std::ostream& out, std::ostream& err) {
  const size_t slash = inv.file.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? inv.file : inv.file.substr(slash + 1);
  Scenario scenario;
  std::string reason;
  // Refusals before anything is played, as JSON too with --json.
  auto refuse = [&](const std::string& why) {
    if (inv.json) {
      std::vector<StepResult> none{
          StepResult{0, "", "read the scenario", StepResult::Outcome::Error, why, 0}};
      out << IndentedJson(PlayJson(name, 2, why, none)) << std::endl;
    }
    return Fail(err, 2, why);
  };
  if (!inv.junit.empty()) {
    if (dorrit_tools::SameFile(inv.junit, inv.file))
      return refuse("--junit " + inv.junit + " is the scenario itself; name another file");
    if (!FolderExists(inv.junit))
      return refuse("--junit " + inv.junit + ": no such folder " +
                    TavrinBoard::os::DirectoryOf(inv.junit));
  }
  if (!LoadScenario(inv.file, &scenario, &reason)) return refuse(reason);
  // With --json the transcript gives way to the document at the end.
  std::ostringstream transcript;
  std::ostream& shown = inv.json ? transcript : out;
  std::vector<StepResult> results;
  int status = 2;
  BusClient client;
  if (inv.router.empty()) {
    reason = kNoRouter;
  } else if (client.Resolve(inv.router, After(inv.timeout), &reason)) {
    PlayOptions options;
    options.name = inv.as;
    options.verbose = inv.verbose;
    if (!inv.json) options.palette = Palette::For(TavrinBoard::os::StdStream::kOutput);
    Player player(client, scenario, shown, options);
    status = player.Run(&reason);
    results = player.Results();
  }
  if (results.empty() && status != 0)
    results.push_back(StepResult{0, "", "connect to the router", StepResult::Outcome::Error, reason, 0});
  shown.flush();
  if (inv.json) out << IndentedJson(PlayJson(name, status, reason, results)) << std::endl;
  if (!inv.junit.empty()) {
    std::string why;
    if (!dorrit_tools::WriteWholeFile(inv.junit, JunitXml(name, results), &why)) {
      if (status != 0) err << "dorrit-bus: " << reason << std::endl;
      return Fail(err, 2, why);
    }
  }
  return status == 0 ? 0 : Fail(err, status, reason);
}

// The first word of the command line that is neither an option nor an
// option's value, when it names no command; "" otherwise.
std::string UnknownCommand(CLI::App& app, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return "";
    if (!word.empty() && word[0] == '-') {
      const CLI::Option* option = app.get_option_no_throw(word.substr(0, word.find('=')));
      // An option the program does not know: the parser names it, with the
      // nearest one ("--prama x" is no command "x").
      if (!option) return "";
      if (word.find('=') == std::string::npos && option->get_items_expected_min() != 0)
        ++i;  // its value follows
      continue;
    }
    for (const CLI::App* sub : app.get_subcommands({}))
      if (sub->get_name() == word) return "";
    return word;
  }
  return "";
}

}  // namespace

// The checks go from coarse to fine, so the reason names the user's likely mistake: an unreadable
// file, a blank one, a recording, broken JSON, then a step that cannot be played.
bool LoadScenario(const std::string& path, Scenario* scenario, std::string* error) {
  std::string body;
  if (!ReadWholeFile(path, "a scenario file", &body, error)) return false;
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    *error = path + " is empty, not a scenario";
    return false;
  }
  Json::Value doc;
  std::string reason;
  if (!ParseWholeJson(body, &doc, &reason)) {
    // A recording is one JSON object a line.
    Json::Value first;
    // Kept apart from `reason`, which must still hold the parse error of the whole file for the
    // message below.
    std::string ignored;
    // A recording of several lines fails as one JSON value, but its first line parses alone, such
    // as {"time_us": 5, "package": {}}. Both members must have the right type before the file is
    // called a recording.
    if (ParseWholeJson(body.substr(0, body.find('\n')), &first, &ignored) &&
        Member(first, "package").isObject() && Member(first, "time_us").isIntegral())
      *error = path + " is a recording, not a scenario (dorrit-bus scenario " + path +
               " makes one from it)";
    else
      *error = path + ": not a JSON scenario: " + reason;
    return false;
  }
  if (!ParseScenario(doc, scenario, &reason)) {
    *error = path + ": " + reason;
    return false;
  }
  return true;
}

void AddFilterOptions(CLI::App* command, FilterRules* rules) {
  const char* const repeat = " (repeatable: any of them; different options: all of them)";
  auto one = [&](const char* name, std::vector<std::string>* values, const std::string& what) {
    return command->add_option(name, *values, what + repeat)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->type_name("NAME");
  };
  one("--sender", &rules->senders, "keep packages from this application or bus name");
  one("--receiver", &rules->receivers, "keep packages to this application or bus name");
  one("--type", &rules->types, "keep requests of this ReqType and their answers")
      ->type_name("TYPE")
      ->transform(CLI::IsMember({"Event", "Query", "Ability", "RegTrace"}, CLI::ignore_case));
  one("--action", &rules->actions, "keep events and capability calls of this action")
      ->type_name("ACTION");
  one("--key", &rules->keys, "keep queries asking for this key")->type_name("KEY");
}

CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // CLI11 takes an empty return as acceptance and any other text as the reason for refusal.
        std::istringstream in(text);
        double v = 0;
        char rest = 0;
        // "5s" is refused because a character is left after the number, while "5 " passes because
        // >> skips blanks. The upper bound also keeps the value well within what Seconds converts
        // to unsigned.
        if (!(in >> v) || in >> rest || !std::isfinite(v) || v <= 0 || v > 1e8)
          return "a number of seconds above 0, not \"" + text + "\"";
        return "";
      },
      "SECONDS > 0");
}

// `least` is copied into the check, which runs when the options are parsed, long after this call
// has returned.
CLI::Validator WholeNumber(long least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        std::istringstream in(text);
        long v = 0;
        char rest = 0;
        // A number too large for long makes the extraction fail, so it is refused rather than cut.
        // "2.5" reads as 2 and is refused for the ".5" left over.
        if (!(in >> v) || in >> rest || v < least)
          return "a whole number from " + std::to_string(least) + " up, not \"" + text + "\"";
        return "";
      },
      "N >= " + std::to_string(least));
}

int ParseCommandLine(int argc, const char* const* argv, Invocation* inv, std::ostream& out,
                     std::string* error) {
  CLI::App app{"Talks to the platform and watches the bus, through dorrit-router.\n"
               "Exit status: 0 success, 1 failure answer or unmet expectation, "
               "2 no router, time-out or bad arguments.",
               "dorrit-bus"};
  app.set_version_flag("--version", dorrit_tools::VersionText("dorrit-bus"));
  app.require_subcommand(1);
  app.fallthrough();
  // DORRIT_ROUTER is read after the parse, wide on Windows.
  app.add_option("--router", inv->router,
                 "router address: tcp://127.0.0.1:PORT or sock://PATH (default: $DORRIT_ROUTER)");
  app.add_option("--as", inv->as, "the client's name on the bus (default: dorrit-bus-NNNNNN)");
  app.add_flag("--force", inv->force, "let --as take a name another connection holds");
  app.add_option("--timeout", inv->timeout, "seconds to wait for the router and for answers")
      ->capture_default_str()
      ->check(PositiveSeconds());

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
  event->add_flag("-q,--quiet", inv->quiet, "do not say what was sent (said only on a terminal)");

  auto* state = app.add_subcommand("state", "send an application's \"StateChanged\" report");
  state->add_option("APP", inv->app, "the reporting application, e.g. ChromeApp")->required();
  state->add_option("PHASE", inv->phase, "start or stop")
      ->required()
      ->check(CLI::IsMember({"start", "stop"}));
  state->add_option("STATUS", inv->pairs, "status members KEY=VALUE, e.g. MeetingStatus=InUse");
  state->add_option("--count", inv->count, "BusinessCnt of a stop: the business left")
      ->capture_default_str()
      ->check(WholeNumber(0));
  state->add_flag("-q,--quiet", inv->quiet, "do not say what was sent (said only on a terminal)");
  state->add_option("--to", inv->to, "receiver (default the platform)")->capture_default_str();

  auto* monitor = app.add_subcommand("monitor", "print every package the router routes, and names as they go");
  monitor->add_flag("--json", inv->json, "one recording line per package: its time and the package");
  monitor->add_option("--count", inv->count_limit, "stop after N packages shown")
      ->check(WholeNumber(1));
  AddFilterOptions(monitor, &inv->filter);

  auto* play = app.add_subcommand("play", "play a scenario file and check its expectations");
  play->add_option("FILE", inv->file, "the scenario (JSON)")->required();
  play->add_flag("--verbose", inv->verbose,
                 "also print every package the monitor sees, and each absent expectation met");
  play->add_option("--junit", inv->junit, "also write the results as JUnit XML to this file")
      ->type_name("FILE");
  play->add_flag("--json", inv->json, "print the results as one JSON document, not the transcript");

  auto* record = app.add_subcommand("record", "write every routed package to a file, one JSON line each");
  record->add_option("FILE", inv->file, "the recording (replaced)")->required();
  record->add_option("--duration", inv->duration, "seconds to record (default: until Ctrl+C)")
      ->check(PositiveSeconds());
  AddFilterOptions(record, &inv->filter);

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
  names->add_flag("--watch", inv->watch, "print names as they appear and go, until Ctrl+C");

  auto* reply = app.add_subcommand(
      "reply", "stand in for an application (--as APP): answer its queries and events from a table");
  reply->add_option("TABLE", inv->file,
                    "JSON {\"query\": {KEY: VALUE}, \"event\": {ACTION: PARAMETER}} (default: echo)");
  reply->add_option("--count", inv->count_limit, "stop after N answers")->check(WholeNumber(1));

  for (auto* sub : {query, event, state, monitor, play, record, chart, status, apps, scenario, bench,
                    names, reply})
    sub->footer("Common options, before or after the command: --router ADDRESS (or DORRIT_ROUTER),\n"
                "--as NAME, --timeout SECONDS (see dorrit-bus --help).");

  const std::string unknown = UnknownCommand(app, argc, argv);
  if (!unknown.empty()) {
    std::vector<std::string> commands;
    for (const CLI::App* sub : app.get_subcommands({})) commands.push_back(sub->get_name());
    *error = "unknown command \"" + unknown + "\"" + dorrit_tools::DidYouMean(unknown, commands) +
             " (see dorrit-bus --help)";
    return 2;
  }
  const int parsed = dorrit_tools::ParseInto(app, argc, argv, out, error);
  if (parsed >= 0) return parsed;
  if (inv->router.empty()) inv->router = TavrinBoard::os::EnvironmentValue("DORRIT_ROUTER");
  for (auto* sub : {query, event, state, monitor, play, record, chart, status, apps, scenario, bench,
                    names, reply})
    if (sub->parsed()) inv->command = sub->get_name();
  return -1;
}

bool BuildRequest(const Invocation& inv, const std::string& client, Json::Value* request,
                  std::string* error) {
  if (!BuildPackage(inv, client, request, error)) return false;
  // The router answers at once when nobody has the receiver's name.
  (*request)["ReportUndelivered"] = true;
  return true;
}

bool BuildPackage(const Invocation& inv, const std::string& client, Json::Value* request,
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
    if (!inv.param.empty() && !ParseWholeJson(inv.param, &inner, error)) {
      *error = "--param: not one JSON value: " + *error;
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
  if (inv.as == "All" || inv.as == "Platform")
    return Fail(err, 2, "--as " + inv.as + ": the bus's own name, no client may take it");
  if (inv.command == "monitor" || inv.command == "record") WarnUnknownFilters(inv.filter, err);
  if (inv.command == "names") return RunNames(inv, out, err);
  if (inv.command == "state" && !inv.as.empty() && inv.as != BusinessName(inv.app))
    return Fail(err, 2,
                "state reports under the application's own name, " + BusinessName(inv.app) +
                    "; --as " + inv.as + " does not apply");
  if (const int refused = RefuseTakenName(inv, err)) return refused;
  if (inv.command == "monitor") return Monitor(inv, out, err);
  if (inv.command == "play") return Play(inv, out, err);
  if (inv.command == "record") return RunRecord(inv, out, err);
  if (inv.command == "chart") return RunChart(inv, out, err);
  if (inv.command == "apps") return RunApps(inv, out, err);
  if (inv.command == "scenario") return RunScenario(inv, out, err);
  if (inv.command == "bench") return RunBench(inv, out, err);
  if (inv.command == "reply") return RunReply(inv, out, err);

  const std::string client = ClientName(inv);
  Json::Value request, answer;
  std::string reason;
  if (!BuildRequest(inv, client, &request, &reason)) return Fail(err, 2, reason);
  const std::string receiver = Text(request, "Receiver");
  // Names the platform would ignore: a warning each, and the request goes.
  bool unknownAction = false;
  if (inv.command == "state" && !InCatalogue(inv.app))
    Warn(err, "no application \"" + AppName(inv.app) + "\" in the catalogue" +
                  NearestText(AppName(inv.app), CatalogueNames()) + "; reported as " +
                  BusinessName(inv.app) + " all the same");
  if (inv.command == "state")
    for (const auto& pair : inv.pairs) {
      const std::string key = pair.substr(0, pair.find('='));
      const auto& known = PlatformStatusKeys();
      if (std::find(known.begin(), known.end(), key) == known.end())
        Warn(err, "the platform stores no status \"" + key + "\"" + NearestText(key, known) +
                      "; sent all the same");
    }
  if (inv.command != "status") WarnUnknownReceiver(receiver, err);
  if (inv.command == "query" && IsThePlatform(receiver))
    for (const auto& key : inv.keys)
      if (std::find(PlatformQueryKeys().begin(), PlatformQueryKeys().end(), key) ==
          PlatformQueryKeys().end())
        Warn(err, "the platform answers no query key \"" + key + "\"" +
                      NearestText(key, PlatformQueryKeys()));
  if (inv.command == "event" && IsThePlatform(receiver) &&
      std::find(PlatformActions().begin(), PlatformActions().end(), inv.action) ==
          PlatformActions().end()) {
    unknownAction = true;
    Warn(err, "the platform handles no action \"" + inv.action +
                  "\"; it accepts the event and does nothing" +
                  NearestText(inv.action, PlatformActions()));
  }
  // What a sending command sent, on a terminal only: a pipe gets only answers.
  const bool tell = !inv.quiet && (inv.command == "state" || inv.command == "event") &&
                    TavrinBoard::os::IsTerminal(TavrinBoard::os::StdStream::kOutput);
  auto told = [&] {
    if (tell) out << "sent " << DescribePackage(request) << std::endl;
  };
  if (inv.command == "state") {
    // The report leaves on a connection registered under the application's
    // name (refused above while another connection holds it, unless --force).
    BusClient bus;
    Link* link = Open(bus, inv, client, &reason);
    if (!link) return Fail(err, 2, reason);
    if (!bus.Send(link, request, &reason)) return Fail(err, 2, reason);
    told();
    return Confirm(bus, link, request, inv.timeout, err);
  }
  const int status = Exchange(inv, request, &answer, err, told);
  if (status != 0) return status;
  const Json::Value& result = Member(answer, "Parameter");
  const Json::Value shown = result.isNull() ? Json::Value(Json::objectValue) : result;
  if (inv.command == "query") {
    out << (inv.compact ? CompactJson(shown) : IndentedJson(shown)) << std::endl;
    // A key the platform knows may have no value now ("CurrentApp" with an
    // empty business stack): its absence is an answer. A key it does not
    // know, or any key asked of another receiver, missing from the answer is
    // a mistake to report.
    const bool platform = IsThePlatform(receiver);
    std::string missing;
    for (const auto& key : inv.keys) {
      if (shown.isObject() && shown.isMember(key)) continue;
      if (platform && std::find(PlatformQueryKeys().begin(), PlatformQueryKeys().end(), key) !=
                          PlatformQueryKeys().end())
        continue;
      missing += (missing.empty() ? "" : ", ") + key;
    }
    if (!missing.empty()) return Fail(err, 1, receiver + " answered nothing for " + missing);
  } else if (inv.command == "status") {
    out << (inv.json ? IndentedJson(result) + "\n" : StatusText(result, receiver)) << std::flush;
  } else if (inv.wait && TavrinBoard::os::IsTerminal(TavrinBoard::os::StdStream::kOutput)) {
    out << "answer: " << Text(answer, "Result")
        << (result.isNull() ? std::string() : " " + CompactJson(result)) << std::endl;
  } else if (inv.wait && !result.isNull()) {
    out << IndentedJson(result) << std::endl;
  }
  if (unknownAction && inv.wait)
    return Fail(err, 1, receiver + " answered " + Text(answer, "Result") + " to \"" + inv.action +
                            "\", an action it does not handle");
  return 0;
}

}  // namespace dorrit_bus
