// dorrit-host: the host process of the plugin library.
//
//   dorrit-host --address ADDRESS [--name NAME] [--plugin PATH]
//   dorrit-host --version | --help
//
// Loads the plugin (by default the library beside this executable), calls
// StartPlugin(NAME, ADDRESS), runs until Ctrl+C, SIGTERM or a line "quit" on
// standard input, then calls StopPlugin, unloads the library and exits 0.
// A library that cannot be loaded or lacks an entry point, or an address
// the plugin could never use: exit code 1, with the reason on one line.
// The end of standard input is not a request to stop, so the host also runs
// detached from a terminal; nor is a closed terminal or output pipe.
#include "ConsoleLines.h"
#include "logging/Log4.h"
#include "os/Environment.h"
#include "os/CommandLine.h"
#include "os/Library.h"
#include "os/Path.h"
#include "os/StopSignal.h"
#include "os/Terminal.h"
#include "tools/common/ToolCli.h"
#include "wire/ChannelAddress.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using StartPluginFn = int (*)(const char* name, const char* address);
using StopPluginFn = int (*)();

// Reads commands from standard input until "quit" or its end.
void ReadCommands() {
  std::string line;
  while (std::getline(std::cin, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, std::string::npos, "quit") == 0) {
      TavrinBoard::os::RequestStop();
      return;
    }
  }
}

// Writes one line to standard output, waiting at most a second for it: an
// output that nobody reads (a full pipe) must not keep the host from
// starting or from ending. The write goes on on a thread of its own, and
// bypasses the C library's buffer, so the exit flushes nothing that could
// block.
void Announce(std::string line) {
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  try {
    std::thread([line = std::move(line), written] {
      TavrinBoard::os::WriteStream(TavrinBoard::os::StdStream::kOutput, line.data(), line.size());
      written->set_value();
    }).detach();
  } catch (...) {
    return;
  }
  done.wait_for(std::chrono::seconds(1));
}

std::string DefaultPlugin() {
  using namespace TavrinBoard::os;
  const std::string dir = DirectoryOf(ExecutablePath());
  const std::string file = Library::FileName("Dorrit");
  return dir.empty() ? file : dir + Separator() + file;
}

}  // namespace

static int HostMain(int argc, char** argv) {
  // A console or output pipe that has gone makes writes fail quietly; the
  // host stops only when asked, so StopPlugin always runs.
  TavrinBoard::os::KeepRunningWithoutConsole();
  // Named here: argv[0] is a full path on Windows.
  CLI::App app{"Host process of the Dorrit platform plugin", "dorrit-host"};
  app.set_version_flag("--version", dorrit_tools::VersionText("dorrit-host"));
  std::string address;
  std::string name = "Business_Platform";
  std::string plugin;
  app.add_option("--address", address, "Router channel address (tcp://HOST:PORT or sock://FILE)")
      ->required();
  app.add_option("--name", name, "Plugin name on the bus")->capture_default_str();
  app.add_option("--plugin", plugin, "Plugin library (default: the one beside this program)");
  std::string logLevel;
  app.add_option("--log-level", logLevel,
                 "Level written by LogLibrary: trace, debug, info, warn, error or off "
                 "(default: DORRIT_LOG_LEVEL, else info)")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}));
  std::string consoleLevel;
  app.add_option("--log-console", consoleLevel,
                 "Show LogLibrary's lines from this level on the console: trace, debug, info, warn, "
                 "error or off (default: DORRIT_LOG_CONSOLE, else plain lines about the router only)")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "off"}));
  // UTF-8 texts on every target (a plugin path in any folder).
  if (const int parsed = dorrit_tools::ParseArguments(app, argc, argv); parsed >= 0) return parsed;
  // The plugin's own address rules: an address it can never use is refused
  // here instead of being retried for ever.
  const std::string problem = TavrinBoard::AddressProblem(address);
  if (!problem.empty()) {
    std::fprintf(stderr, "dorrit-host: --address %s: %s\n", address.c_str(), problem.c_str());
    return 1;
  }
  static const std::pair<const char*, LogLevel> kLevels[] = {
      {"trace", LogLevel::Trace}, {"debug", LogLevel::Debug}, {"info", LogLevel::Info},
      {"warn", LogLevel::Warn},   {"error", LogLevel::Error}, {"off", LogLevel::Off}};
  if (!logLevel.empty()) {
    // LogLibrary is one library shared with the plugin: its level is the plugin's too.
    for (const auto& l : kLevels) {
      if (logLevel == l.first) {
        if (Log4* log = Log4::Instance()) log->SetLevel(l.second);
      }
    }
  }
  // The console: the plain lines, unless the full detail is asked for.
  dorrit_host::ConsolePrinter printer;
  dorrit_host::ConsoleState consoleState;
  struct Plain {
    dorrit_host::ConsolePrinter* printer;
    dorrit_host::ConsoleState* state;
    std::mutex lock;
    std::string address;
  } plain{&printer, &consoleState, {}, address};
  const bool plainConsole =
      consoleLevel.empty() && TavrinBoard::os::EnvironmentValue("DORRIT_LOG_CONSOLE").empty();
  Log4* log = Log4::Instance();
  if (log && !consoleLevel.empty()) {
    for (const auto& l : kLevels)
      if (consoleLevel == l.first) log->SetConsoleLevel(l.second);
  }
  auto observer = [](void* context, int level, const char* unit, const char*, int,
                     const char* message) {
    auto* p = static_cast<Plain*>(context);
    std::lock_guard<std::mutex> hold(p->lock);
    std::string line = dorrit_host::PlainLine(level, unit ? unit : "", message ? message : "",
                                              p->address, p->state);
    if (!line.empty()) p->printer->Print(std::move(line));
  };
  // Removes the observer on every way out, before what it uses goes.
  struct Unobserve {
    Log4* log;
    LogObserver observer;
    void* context;
    ~Unobserve() {
      if (log) log->RemoveObserver(observer, context);
    }
  } unobserve{nullptr, observer, &plain};
  if (log && plainConsole) {
    log->SetConsoleLevel(LogLevel::Off);
    if (log->AddObserver(observer, &plain)) unobserve.log = log;
  }
  if (plugin.empty()) plugin = DefaultPlugin();

  TavrinBoard::os::Library library;
  std::string error;
  if (!library.Load(plugin, &error)) {
    std::fprintf(stderr, "dorrit-host: cannot load plugin %s: %s\n", plugin.c_str(), error.c_str());
    return 1;
  }
  auto start = reinterpret_cast<StartPluginFn>(library.Symbol("StartPlugin", &error));
  if (!start) {
    std::fprintf(stderr, "dorrit-host: %s has no export StartPlugin: %s\n", plugin.c_str(),
                 error.c_str());
    return 1;
  }
  auto stop = reinterpret_cast<StopPluginFn>(library.Symbol("StopPlugin", &error));
  if (!stop) {
    std::fprintf(stderr, "dorrit-host: %s has no export StopPlugin: %s\n", plugin.c_str(),
                 error.c_str());
    return 1;
  }

  // The main thread sleeps until Ctrl+C, SIGTERM or "quit": no polling.
  if (!TavrinBoard::os::InstallStopHandlers()) {
    std::fprintf(stderr, "dorrit-host: cannot install the stop handlers\n");
    return 1;
  }
  // Blocked on standard input until the process ends: never joined.
  std::thread(ReadCommands).detach();

  start(name.c_str(), address.c_str());
  Announce("dorrit-host: started " + name + " on " + address + "\n");
  // An address file that is not there (yet) leaves the plugin waiting
  // without a word: say which file it waits for.
  const TavrinBoard::ChannelAddress parsed = TavrinBoard::ParseAddress(address);
  if (plainConsole && parsed.kind == TavrinBoard::kAddressFile &&
      TavrinBoard::ParseAddress(TavrinBoard::ReadAddressFile(parsed.first)).kind !=
          TavrinBoard::kAddressTcp)
    Announce("dorrit-host: " + parsed.first +
             (TavrinBoard::os::PathExists(parsed.first) ? " holds no router address yet"
                                                         : ": no such file yet") +
             "; waiting for the router to write it (dorrit-router --address-file " + parsed.first +
             ")\n");

  TavrinBoard::os::WaitForStop();

  {
    std::lock_guard<std::mutex> hold(plain.lock);
    consoleState.stopping = true;
  }
  stop();
  if (unobserve.log) log->RemoveObserver(observer, &plain);
  unobserve.log = nullptr;
  printer.Stop();
  library.Unload();
  // Every line of the plugin and of its unload is on disk before the exit.
  if (Log4* log = Log4::Instance()) log->Flush();
  Announce("dorrit-host: stopped\n");
  return 0;
}

int main(int argc, char** argv) {
  return dorrit_tools::GuardedMain("dorrit-host", [&] { return HostMain(argc, argv); });
}
