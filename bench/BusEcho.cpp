// A bare peer on the bus for `make bench`: the router's path without a
// plugin behind it. Registers on dorrit-router like a plugin (through the
// dorrit-bus client and its wire helpers) and answers every request that
// asks for a response with Success, the request's members kept and its ends
// swapped, as the platform answers a query.
//
//   dorrit_bench_echo --router tcp://127.0.0.1:PORT [--name NAME]
//
// NAME defaults to Business_Echo. Prints "echo registered as NAME" once
// connected; runs until the router closes the connection, SIGINT or SIGTERM.
#include "BusClient.h"
#include "BusWire.h"
#include "wire/Frame.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"dorrit_bench_echo: answers every request with Success"};
  std::string router;
  std::string name = "Business_Echo";
  app.add_option("--router", router, "tcp://HOST:PORT or sock://PATH")->required();
  app.add_option("--name", name, "the bus name")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  dorrit_bus::BusClient client;
  std::string error;
  const auto deadline = dorrit_bus::After(10);
  dorrit_bus::Link* link = nullptr;
  if (client.Resolve(router, deadline, &error)) link = client.Connect(name, deadline, &error);
  if (!link) {
    std::cerr << "echo: " << error << std::endl;
    return 2;
  }
  bool stop = false;
  asio::signal_set signals(client.Io(), SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code& ec, int) { stop = !ec; });
  std::cout << "echo registered as " << name << std::endl;
  client.RunUntil(
      [&] {
        // The answers to everything one read brought go out in one write,
        // as a server with requests in flight answers them.
        auto& inbox = link->Inbox();
        std::string frames;
        while (!inbox.empty()) {
          const Json::Value& p = inbox.front();
          if (dorrit_bus::Text(p, "MsgType") == "Request" && dorrit_bus::Flag(p, "NeedResponse"))
            frames += TavrinBoard::wire::MakeFrame(
                dorrit_bus::CompactJson(dorrit_bus::MakeSuccessResponse(p)));
          inbox.pop_front();
        }
        if (!frames.empty()) client.SendRaw(link, frames, nullptr);
        link->Notes().clear();
        return stop || !link->IsOpen();
      },
      dorrit_bus::After(1e9));
  return 0;
}
