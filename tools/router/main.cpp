// dorrit-router: the bus router for plugins, tools and tests.
//
//   dorrit-router [--listen tcp://127.0.0.1:PORT] [--address-file PATH] [--quiet]
//
// Port 0 (the default) takes any free port. The first line on standard
// output is "listening on tcp://HOST:PORT"; every later event is one more
// line. With --address-file the same address and a line feed are written to
// PATH (for "sock://PATH" channel addresses), and the file is removed again
// when the router stops. Ctrl+C or SIGTERM stops it; the exit code is 0 after
// a clean stop, 1 when it could not listen, 2 for bad arguments.
#include "tools/router/Router.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"dorrit-router: routes packages between the plugins of the bus"};
  std::string listen = "tcp://127.0.0.1:0";
  dorrit_tools::RouterOptions options;
  app.add_option("--listen", listen, "address to listen on, tcp://HOST:PORT (port 0: any free port)");
  app.add_option("--address-file", options.addressFile,
                 "write the listening address to this file (for sock:// addresses)");
  app.add_flag("--quiet", options.quiet, "no line per routed package");
  CLI11_PARSE(app, argc, argv);

  if (!dorrit_tools::ParseListenAddress(listen, options.host, options.port)) {
    std::fprintf(stderr, "dorrit-router: bad --listen address [%s], expected tcp://HOST:PORT\n",
                 listen.c_str());
    return 2;
  }

  asio::io_context io;
  dorrit_tools::Router router(io, options, stdout);
  if (!router.Start()) return 1;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int signal) {
    if (ec) return;
    std::printf("stopping on signal %d\n", signal);
    std::fflush(stdout);
    router.Stop();
  });
  io.run();
  std::printf("stopped\n");
  std::fflush(stdout);
  return 0;
}
