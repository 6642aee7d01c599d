// A bare peer on the bus for `make bench`: the router's path without a
// plugin behind it. Registers on dorrit-router like a plugin (the address
// resolved and the registration frame made by the dorrit-bus helpers) and
// answers every request that asks for a response with Success by editing
// its text, as the raw relay's echo does: Sender and Receiver swapped,
// MsgType "Response", Result "Success" added, no JSON parser. The answers to
// everything one read brought go out in one write. One thread, so the
// router's row measures the router rather than its peer.
//
//   dorrit_bench_echo --router tcp://127.0.0.1:PORT [--name NAME]
//
// NAME defaults to Business_Echo. Prints "echo registered as NAME" once
// connected; runs until the router closes the connection, SIGINT or SIGTERM.
#include "BusClient.h"
#include "BusWire.h"
#include "TextFrames.h"
#include "tools/common/BusAddress.h"
#include "wire/Frame.h"

#include <CLI/CLI.hpp>

#include <array>
#include <csignal>
#include <functional>
#include <iostream>

int main(int argc, char** argv) {
  CLI::App app{"dorrit_bench_echo: answers every request with Success"};
  std::string router;
  std::string name = "Business_Echo";
  app.add_option("--router", router, "tcp://HOST:PORT or sock://PATH")->required();
  app.add_option("--name", name, "the bus name")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  std::string error;
  dorrit_bus::BusClient resolver;
  if (!resolver.Resolve(router, dorrit_bus::After(10), &error)) {
    std::cerr << "echo: " << error << std::endl;
    return 2;
  }
  const dorrit_bus::Address address = dorrit_bus::ParseAddress(resolver.Endpoint());
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  const asio::ip::address host = asio::ip::make_address(address.host, ec);
  if (!ec) socket.connect(asio::ip::tcp::endpoint(host, address.port), ec);
  if (!ec) {
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    asio::write(socket,
                asio::buffer(TavrinBoard::wire::MakeFrame(
                    dorrit_bus::CompactJson(dorrit_bus::MakeRegistration(name)))),
                ec);
  }
  if (ec) {
    std::cerr << "echo: no router at " << resolver.Endpoint() << " (" << ec.message() << ")"
              << std::endl;
    return 2;
  }
  std::cout << "echo registered as " << name << std::endl;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const asio::error_code&, int) {
    asio::error_code ignored;
    socket.close(ignored);
    io.stop();
  });
  dorrit_bench::FrameCutter cutter;
  std::array<char, 65536> buffer{};
  std::function<void()> read = [&] {
    socket.async_read_some(asio::buffer(buffer), [&](const asio::error_code& readError, size_t n) {
      if (readError) {
        io.stop();
        return;
      }
      cutter.Append(buffer.data(), n);
      std::string frame, answers;
      size_t at = 0;
      int got;
      while ((got = cutter.Next(&frame, &at)) == 1) dorrit_bench::AnswerByText(frame, at, &answers);
      asio::error_code writeError;
      if (!answers.empty()) asio::write(socket, asio::buffer(answers), writeError);
      if (got < 0 || writeError) {
        io.stop();
        return;
      }
      read();
    });
  };
  read();
  io.run();
  return 0;
}
