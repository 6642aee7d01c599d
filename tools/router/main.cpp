// dorrit-router: the bus router for plugins, tools and tests.
//
//   dorrit-router [--listen tcp://127.0.0.1:PORT] [--address-file PATH] [--quiet]
//                 [--watch-stdin]
//
// Port 0 (the default) takes any free port. The first line on standard
// output is "listening on tcp://HOST:PORT"; every later event is one more
// line. With --address-file the same address and a line feed are written to
// PATH (for "sock://PATH" channel addresses), and the file is removed again
// when the router stops. Ctrl+C or SIGTERM stops it, and with --watch-stdin
// also the end of standard input or a line "quit" on it (so a router started
// by another program ends with it); the exit code is 0 after a clean stop, 1
// when it could not listen, 2 for bad arguments.
#include "tools/router/Router.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  CLI::App app{"dorrit-router: routes packages between the plugins of the bus"};
  std::string listen = "tcp://127.0.0.1:0";
  dorrit_tools::RouterOptions options;
  app.add_option("--listen", listen, "address to listen on, tcp://HOST:PORT (port 0: any free port)");
  app.add_option("--address-file", options.addressFile,
                 "write the listening address to this file (for sock:// addresses)");
  app.add_flag("--quiet", options.quiet, "no line per routed package");
  bool watchStdin = false;
  app.add_flag("--watch-stdin", watchStdin,
               "stop at the end of standard input or on a line \"quit\"");
  CLI11_PARSE(app, argc, argv);

  if (!dorrit_tools::ParseListenAddress(listen, options.host, options.port)) {
    std::fprintf(stderr, "dorrit-router: bad --listen address [%s], expected tcp://HOST:PORT\n",
                 listen.c_str());
    return 2;
  }

  // Shared with the standard-input reader, which may outlive this function.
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
  if (watchStdin) {
    // Pipes and consoles have no portable asynchronous read, so a thread
    // blocks on them; it is left behind at exit. Its handler runs only while
    // io runs, that is while router and signals exist.
    std::thread([io, &stop] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "quit") break;
      }
      asio::post(*io, [&stop] { stop("standard input ended"); });
    }).detach();
  }
  io->run();
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}
