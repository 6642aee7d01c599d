// The bus router: accepts loopback connections, names each one after the
// Sender of its registration frame, and routes every later package by its
// Receiver. It answers what is addressed to "Platform" itself, and mirrors
// all traffic to clients registered under a name that begins with "Monitor".
//
// Rules, in the order the router applies them to one received frame:
// - a payload that is not a JSON object is dropped (logged);
// - a frame with ReqType "RegTrace" and a non-empty Sender (re)names its
//   connection. A later registration of the same name by another connection
//   takes the name over: the old connection stays open but unnamed (its
//   packages are dropped as unregistered until it registers again, and a
//   registration of the same name takes it back). When the holder of a name
//   closes, the name goes back to the connection that held it before it, if
//   that one is still open and unnamed ("connection N gets [NAME] back");
// - any other frame from a connection that has not registered is dropped;
// - Receiver "Platform": a Request with NeedResponse true (a Flag: true or a
//   non-zero number) gets a response with Result "Success" (Sender
//   "Platform", the request's other members kept); an "Ability" request is
//   printed as "capability call: <json>". A "Query" whose Parameter has the
//   member "Connections" is answered with the registered connections (see
//   below);
// - Receiver "All": to every other named connection;
// - a Receiver that is missing, empty or no string: dropped and logged, as
//   a package to an unknown name (never broadcast);
// - any other Receiver: to the connection of that name, else dropped;
// - every named "Monitor..." connection other than the sender gets one copy
//   of each routed or dropped package and of each answer the router makes.
// Each connection gets at most one copy of a package.
//
// "Who is on the bus": the answer to the request
//   {"MsgType":"Request","ReqType":"Query","Receiver":"Platform",
//    "NeedResponse":true,"Parameter":{"Connections":""}, ...}
// carries in Parameter.Connections one object per registered connection
// other than the asking one, ordered by name: "Name", "Connection" (the
// router's number for it), "Peer" (address:port), "Since" (UTC time of the
// registration that gave it the name, "YYYY-MM-DDTHH:MM:SS.mmmZ"), "SinceUs"
// (the same in microseconds since the epoch), "PackagesIn" (frames received
// from it) and "PackagesOut" (frames sent to it).
//
// Flow control: a connection whose unsent bytes pass the high-water mark is
// behind; every connection that then sends it a package is held (the router
// stops reading from it) until the target's unsent bytes fall to half the
// mark, so a fast sender runs at its receiver's pace and its frames keep
// their order. A connection that is behind and takes no byte for the stall
// time is closed ("drains nothing for N ms"), and the senders it held go on.
// A connection that was held itself gets the stall time again from its
// release (its peer may have stopped reading while its answers could not go
// out), so only the connection that really reads nothing is closed.
// Connections that do not send to a target that is behind are not slowed.
//
// One thread runs everything (the io_context's); every event is one line on
// the log stream.
#pragma once

#include "wire/StringBuf.h"

#include <asio.hpp>
#include <json/json.h>

#include <array>
#include <chrono>
#include <cstdint>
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
  std::string addressFile;  // written with "tcp://host:port\n" when set
  bool quiet = false;       // no line per routed package
  // Unsent bytes of one connection above which its senders are held. What
  // waits here for a slow receiver is work it must do before it reads a
  // package that comes after: 256 KiB are about 1,200 queries.
  size_t highWater = 256u << 10;
  // How long a connection that is behind may take nothing before it is closed.
  std::chrono::milliseconds stall{500};
  // The system's send and receive buffers of each connection (0: the
  // system's default, which on Linux grows to several MiB per direction and
  // hides a backlog from the flow control above).
  size_t socketBuffer = 64u << 10;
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
  void GiveBack(const std::string& name);
  void AnswerPlatform(const ConnectionPtr& conn, const Json::Value& package);
  Json::Value ConnectionList(const ConnectionPtr& asking) const;
  void Deliver(const ConnectionPtr& from, std::set<ConnectionPtr> targets,
               const FramePtr& frame);
  void Send(const ConnectionPtr& from, const ConnectionPtr& conn, const FramePtr& frame);
  void Write(const ConnectionPtr& conn);
  void Drained(const ConnectionPtr& conn, size_t bytes);
  void WatchStall(const ConnectionPtr& conn);
  void Release(const ConnectionPtr& conn);
  void Flush();
  // abort: reset the connection instead of closing it in order.
  void Close(const ConnectionPtr& conn, const std::string& reason, bool abort = false);
  std::string Label(const ConnectionPtr& conn) const;
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...);

  asio::io_context& io_;
  RouterOptions options_;
  FILE* log_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::set<ConnectionPtr> connections_;
  std::map<std::string, ConnectionPtr> names_;
  // Per name, the connections that held it before its holder, latest last.
  std::map<std::string, std::vector<std::weak_ptr<Connection>>> earlier_;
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
