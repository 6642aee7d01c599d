// dorrit-router: the bus router for plugins, tools and tests.
//
//   dorrit-router [--listen tcp://127.0.0.1:PORT] [--address-file PATH] [--quiet]
//                 [--watch-stdin] [--high-water BYTES] [--stall-ms MS]
//                 [--socket-buffer BYTES]
//   dorrit-router --help | --version
//
// Port 0 (the default) takes any free port. The first line on standard
// output is "listening on tcp://HOST:PORT"; every later event is one more
// line. With --address-file the same address and a line feed are written to
// PATH (for "sock://PATH" channel addresses), and the file is removed again
// when the router stops. Ctrl+C or SIGTERM stops it, and with --watch-stdin
// also the end of standard input or a line "quit" on it (so a router started
// by another program ends with it); the exit code is 0 after a clean stop, 1
// when it could not listen, 2 for bad arguments; --help and --version print
// and exit 0. --high-water, --stall-ms and --socket-buffer set the flow control of
// Router.h.
#include "tools/router/Router.h"
#include "tools/common/ToolCli.h"
#include "os/ThreadSafety.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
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

}  // namespace

static int RouterMain(int argc, char** argv) {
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
  long long stallMs = options.stall.count();
  app.add_option("--stall-ms", stallMs,
                 "close a connection that is behind and takes nothing for this long")
      ->capture_default_str()
      ->check(CLI::Range(1LL, 3600000LL));
  if (const int parsed = dorrit_tools::ParseArguments(app, argc, argv); parsed >= 0) return parsed;
  options.stall = std::chrono::milliseconds(stallMs);

  if (!dorrit_tools::ParseListenAddress(listen, options.host, options.port)) {
    std::fprintf(stderr, "dorrit-router: bad --listen address [%s], expected tcp://HOST:PORT\n",
                 listen.c_str());
    return 2;
  }

  auto io = std::make_shared<asio::io_context>();
  dorrit_tools::Router router(*io, options, stdout);
  if (!router.Start()) return 1;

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
