// dorrit-router: the bus router for plugins, tools and tests.
//
//   dorrit-router [--listen tcp://127.0.0.1:PORT] [--allow-remote] [--address-file PATH]
//                 [--quiet] [--watch-stdin] [--policy FILE] [flow and bound options, see --help]
//   dorrit-router --help | --version
//
// Port 0 (the default) takes any free port. Only loopback addresses are
// taken unless --allow-remote is given (which warns). The first line on
// standard output is "listening on tcp://HOST:PORT", the address really
// bound; every later event is one more line. With --address-file a local
// address of it and a line feed are written to PATH (for "sock://PATH"
// channel addresses), and the file is removed again when the router stops,
// if it still names this router; a file that names a router that answers is
// refused. Ctrl+C or SIGTERM stops it, and with --watch-stdin also the end
// of standard input or a line "quit" on it (so a router started by another
// program ends with it); the exit code is 0 after a clean stop, 1 when it
// could not listen (or the address file names a live router), 2 for bad
// arguments; --help and --version print and exit 0. The flow and bound
// options set RouterOptions (Router.h).
//
// The name policy (NamePolicy.h) comes from --policy FILE, else from the
// file that DORRIT_NAME_POLICY names, else from conf/NamePolicy.ini beside
// the router's folder (bin/conf, then bin/../conf, as the plugin finds its
// conf), else the built-in default, which is that file's shipped text. A
// policy file that is named but cannot be read, or that has a mistake,
// stops the router with exit code 2: it never runs more open than asked.
#include "tools/router/Router.h"
#include "tools/common/ToolCli.h"
#include "wire/ChannelAddress.h"
#include "os/HeapTrim.h"
#include "os/Path.h"
#include "os/ThreadSafety.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What the standard-input reader shares with main. The reader thread is
// left behind at exit, blocked on its read; it may post a stop only while
// main is still running the I/O context (io non-null), never after.
struct StdinWatch {
  TavrinBoard::os::Lockable<std::mutex> lock;
  asio::io_context* io GUARDED_BY(lock) = nullptr;
  std::function<void()> stop GUARDED_BY(lock);
};

// The name policy, as the header says; false with a reason.
bool LoadPolicy(const std::string& given, dorrit_tools::RouterOptions* options, std::string* error) {
  namespace fs = std::filesystem;
  const std::string exe = TavrinBoard::os::ExecutablePath();
  const std::string dir = TavrinBoard::os::DirectoryOf(exe);
  std::string path = given;
  const char* env = std::getenv("DORRIT_NAME_POLICY");
  if (path.empty() && env && *env) path = env;
  if (path.empty() && !dir.empty()) {
    for (const fs::path& candidate : {fs::u8path(dir) / "conf" / "NamePolicy.ini",
                                     fs::u8path(dir).parent_path() / "conf" / "NamePolicy.ini"}) {
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) {
        path = candidate.u8string();
        break;
      }
    }
  }
  if (path.empty()) {
    options->policy = dorrit_tools::NamePolicy::Default(dir);
    options->policySource = "the built-in default";
    return true;
  }
  std::error_code ec;
  std::ifstream file(fs::u8path(path), std::ios::binary);
  if (!fs::is_regular_file(fs::u8path(path), ec) || !file) {
    *error = "cannot read the name policy " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::string why;
  if (!dorrit_tools::NamePolicy::Parse(text.str(), dir, &options->policy, &why)) {
    *error = "the name policy " + path + ": " + why;
    return false;
  }
  options->policySource = path;
  return true;
}

}  // namespace

static int RouterMain(int argc, char** argv) {
  // A peer's large frame grows a buffer of megabytes that goes when the
  // peer does: taken from the system and given back at once, so the
  // router's memory follows what its bounds count instead of keeping freed
  // blocks in the heap until the next trim.
  TavrinBoard::os::MapLargeBlocks(size_t{128} << 10);
  // Named here, so the usage line shows the program's name rather than the
  // path it was started by.
  CLI::App app{"dorrit-router: routes packages between the plugins of the bus", "dorrit-router"};
  app.set_version_flag("--version", dorrit_tools::VersionText("dorrit-router"));
  std::string listen = "tcp://127.0.0.1:0";
  dorrit_tools::RouterOptions options;
  app.add_option("--listen", listen, "address to listen on, tcp://HOST:PORT (port 0: any free port)");
  app.add_option("--address-file", options.addressFile,
                 "write the listening address to this file (for sock:// addresses)");
  app.add_flag("--quiet", options.quiet, "no line per routed package");
  bool watchStdin = false;
  app.add_flag("--watch-stdin", watchStdin,
               "stop at the end of standard input or on a line \"quit\"");
  app.add_option("--high-water", options.highWater,
                 "unsent bytes of one connection above which its senders wait")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1024}, size_t{1} << 30));
  app.add_option("--socket-buffer", options.socketBuffer,
                 "system send and receive buffer of each connection, bytes (0: the system's)")
      ->capture_default_str()
      ->check(CLI::Range(size_t{0}, size_t{64} << 20));
  std::string policyFile;
  app.add_option("--policy", policyFile,
                 "which programs may register which names (INI; default: conf/NamePolicy.ini)");
  app.add_option("--queue-bytes", options.queueLimit,
                 "unsent bytes of one connection past which it alone is closed")
      ->capture_default_str()
      ->check(CLI::Range(size_t{64} << 10, size_t{1} << 30));
  long long deadlineMs = options.writeDeadline.count();
  app.add_option("--write-deadline-ms,--stall-ms", deadlineMs,
                 "close a connection with unsent bytes that takes nothing for this long")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 3600000LL));
  app.add_option("--log-file", options.logFile,
                 "write the log to this file, rotated by size, instead of standard output");
  app.add_option("--log-max-bytes", options.logMaxBytes, "size of the log file before it rotates")
      ->capture_default_str()
      ->check(CLI::Range(size_t{4096}, size_t{1} << 30));
  app.add_option("--log-keep", options.logKeep, "rotated log files kept")
      ->capture_default_str()
      ->check(CLI::Range(0, 100));
  app.add_flag("--allow-remote", options.allowRemote,
               "allow a --listen address beyond loopback (warns: the bus has no transport "
               "security)");
  app.add_option("--max-connections", options.maxConnections,
                 "connections served at once (capped under the descriptor limit)")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1}, size_t{1} << 20));
  app.add_option("--reserved-connections", options.reservedRoom,
                 "connections kept past --max-connections for reserved names")
      ->capture_default_str()
      ->check(CLI::Range(size_t{0}, size_t{1024}));
  long long registerMs = options.registerDeadline.count();
  app.add_option("--register-deadline-ms", registerMs,
                 "close a connection that has not registered after this long")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 3600000LL));
  long long frameMs = options.frameDeadline.count();
  app.add_option("--frame-deadline-ms", frameMs,
                 "close a peer that has not finished a begun frame after this long")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 3600000LL));
  app.add_option("--unfinished-bytes", options.partialPerPeer,
                 "bytes of a begun frame one peer may hold")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1024}, size_t{1} << 30));
  app.add_option("--unfinished-total", options.partialTotal,
                 "bytes of begun frames all peers together may hold")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1024}, size_t{1} << 31));
  if (const int parsed = dorrit_tools::ParseArguments(app, argc, argv); parsed >= 0) return parsed;
  options.registerDeadline = std::chrono::milliseconds(registerMs);
  options.frameDeadline = std::chrono::milliseconds(frameMs);
  options.writeDeadline = std::chrono::milliseconds(deadlineMs);
  std::string policyError;
  if (!LoadPolicy(policyFile, &options, &policyError)) {
    std::fprintf(stderr, "dorrit-router: %s\n", policyError.c_str());
    return 2;
  }
  // The room kept past the most connections is for the names the policy
  // reserves (the platform's, the monitors').
  options.reservedName = [policy = options.policy](const std::string& name) {
    return policy.Reserved(name);
  };

  if (!dorrit_tools::ParseListenAddress(listen, options.host, options.port)) {
    const std::string problem = TavrinBoard::AddressProblem(listen);
    std::fprintf(stderr, "dorrit-router: --listen %s: %s (see dorrit-router --help)\n", listen.c_str(),
                 problem.empty() ? "expected tcp://127.0.0.1:PORT" : problem.c_str());
    return 2;
  }
  if (!options.allowRemote && !dorrit_tools::IsLoopbackHost(options.host)) {
    std::fprintf(stderr,
                 "dorrit-router: --listen %s is not a loopback address; the bus has no transport "
                 "security (add --allow-remote to listen there anyway)\n",
                 listen.c_str());
    return 2;
  }

  auto io = std::make_shared<asio::io_context>();
  dorrit_tools::Router router(*io, options, stdout);
  if (!router.Start()) return 1;
  std::printf("name policy: %s (%lu rules, unlisted names %s)\n", options.policySource.c_str(),
              static_cast<unsigned long>(options.policy.Rules().size()),
              options.policy.UnlistedOpen() ? "open" : "refused");
  std::fflush(stdout);

  asio::signal_set signals(*io, SIGINT, SIGTERM);
  auto stop = [&router, &signals](const char* why) {
    std::printf("stopping: %s\n", why);
    std::fflush(stdout);
    asio::error_code ec;
    signals.cancel(ec);
    router.Stop();
  };
  signals.async_wait([&](const asio::error_code& ec, int signal) {
    if (ec) return;
    stop(signal == SIGINT ? "SIGINT" : "SIGTERM");
  });
  auto watch = std::make_shared<StdinWatch>();
  if (watchStdin) {
    // Pipes and consoles have no portable asynchronous read, so a thread
    // blocks on them; it is left behind at exit, holding only the watch.
    {
      TavrinBoard::os::LockGuard<TavrinBoard::os::Lockable<std::mutex>> hold(watch->lock);
      watch->io = io.get();
      watch->stop = [&stop] { stop("standard input ended"); };
    }
    std::thread([watch] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quit") break;
      }
      TavrinBoard::os::LockGuard<TavrinBoard::os::Lockable<std::mutex>> hold(watch->lock);
      if (watch->io) asio::post(*watch->io, watch->stop);
    }).detach();
  }
  io->run();
  {
    TavrinBoard::os::LockGuard<TavrinBoard::os::Lockable<std::mutex>> hold(watch->lock);
    watch->io = nullptr;
    watch->stop = nullptr;
  }
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  return dorrit_tools::GuardedMain("dorrit-router", [&] { return RouterMain(argc, argv); });
}
