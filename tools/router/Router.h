// The bus router: accepts loopback connections, names each one after the
// Sender of its registration frame, and routes every later package by its
// Receiver. It answers what is addressed to "Platform" itself, and mirrors
// all traffic to clients registered under a name that begins with "Monitor".
//
// Rules, in the order the router applies them to one received frame:
// - a payload that is not a JSON object is dropped (logged);
// - a frame with ReqType "RegTrace" and a non-empty Sender (re)names its
//   connection; a later registration of the same name by another connection
//   takes the name over, and the old connection is left open but unnamed
//   (its packages are dropped until it registers again);
// - any other frame from a connection that has not registered is dropped;
// - Receiver "Platform": a Request with NeedResponse true gets a response
//   with Result "Success" (Sender "Platform", the request's other members
//   kept); an "Ability" request is printed as "capability call: <json>";
// - Receiver "All", empty or missing: to every other named connection;
// - any other Receiver: to the connection of that name, else dropped;
// - every named "Monitor..." connection other than the sender gets one copy
//   of each routed package and of each answer the router makes.
// Each connection gets at most one copy of a package. A connection whose
// unsent bytes exceed the send limit is closed.
//
// One thread runs everything (the io_context's); every event is one line on
// the log stream.
#pragma once

#include "wire/StringBuf.h"

#include <asio.hpp>
#include <json/json.h>

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dorrit_tools {

struct RouterOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string addressFile;      // written with "tcp://host:port\n" when set
  bool quiet = false;           // no line per routed package
  size_t sendLimit = 64u << 20; // unsent bytes per connection before it is closed
};

// "tcp://A.B.C.D:PORT" -> host and port (0 allowed: any free port).
bool ParseListenAddress(const std::string& text, std::string& host, unsigned short& port);

class Router {
 public:
  Router(asio::io_context& io, RouterOptions options, FILE* log);
  ~Router();

  // Binds and listens, writes the address file, logs "listening on ...".
  bool Start();
  // Closes the listener and every connection; removes the address file.
  void Stop();

  // "tcp://host:port" of the listening socket.
  std::string Address() const;

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  using FramePtr = std::shared_ptr<const std::string>;  // one frame, written to many

  void Accept();
  void Read(const ConnectionPtr& conn);
  void HandleFrame(const ConnectionPtr& conn, const std::string& payload);
  void Register(const ConnectionPtr& conn, const std::string& name);
  void AnswerPlatform(const ConnectionPtr& conn, const Json::Value& package);
  void Deliver(const ConnectionPtr& from, std::set<ConnectionPtr> targets,
               const FramePtr& frame);
  void Send(const ConnectionPtr& conn, const FramePtr& frame);
  void Write(const ConnectionPtr& conn);
  void Flush();
  void Close(const ConnectionPtr& conn, const std::string& reason);
  std::string Label(const ConnectionPtr& conn) const;
  void Log(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;

  asio::io_context& io_;
  RouterOptions options_;
  FILE* log_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::set<ConnectionPtr> connections_;
  std::map<std::string, ConnectionPtr> names_;
  int nextId_ = 1;
  bool stopped_ = false;
  // While the frames of one read are routed, sends only queue; the
  // connections they reached are written once the read's frames are done,
  // each with all its queued frames in one write.
  bool batching_ = false;
  std::vector<ConnectionPtr> toFlush_;
  std::string writtenAddress_;
};

}  // namespace dorrit_tools
