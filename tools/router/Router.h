// The bus router: accepts loopback connections, names each one after the
// Sender of its registration frame, and routes every later package by its
// Receiver. It answers what is addressed to "Platform" itself, and mirrors
// all traffic to clients registered under a name that begins with "Monitor".
// This is its I/O shell over Asio; what it decides lives in pure units:
// the names in NameTable, where a package goes in Routes, its own packages
// in RouterAnswers, the queues, marks and deadlines in Flow.
//
// One received frame, in order:
// - a payload that is not a JSON object is dropped (logged);
// - a frame with ReqType "RegTrace" and a non-empty Sender (re)names its
//   connection (NameTable: take-over and give-back), when the name policy
//   lets the connection's program (os/PeerProcess.h) have that name; a
//   refused registration is answered with a Failure and its connection
//   closed;
// - a package whose Sender is not its connection's name is dropped, or
//   stamped with that name where it names nobody (Identity);
// - then it is routed (Routes); what is dropped is logged, and a request
//   that asked with "ReportUndelivered" is answered at once (RouterAnswers);
// - Receiver "Platform": a Request with NeedResponse gets a "Success"
//   answer; an "Ability" request is printed as "capability call: <json>";
//   a "Query" whose Parameter has the member "Connections" is answered with
//   the registered connections other than the asking one, ordered by name.
// Each connection gets at most one copy of a package. When a name leaves its
// connection (the connection closes, registers another name, or another
// connection takes the name over), every monitor hears of it in a
// "NameOwnerChanged" notice (RouterAnswers).
//
// One thread runs everything (the io_context's); every event is one line on
// the log stream.
#pragma once

#include "tools/router/Flow.h"
#include "tools/router/NamePolicy.h"
#include "tools/router/NameTable.h"
#include "wire/JsonScan.h"
#include "tools/router/RepeatSummary.h"
#include "tools/router/RotatingFile.h"
#include "tools/router/RouterAnswers.h"
#include "wire/StringBuf.h"

#include <asio.hpp>
#include <json/json.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dorrit_tools {

struct RouterOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
  std::string addressFile;  // written with "tcp://host:port\n" when set
  bool quiet = false;       // no line per routed package
  // With a path, the log goes to this file, kept under logMaxBytes by
  // rotation (logKeep older files beside it); the "listening on" line goes
  // to the log stream too.
  std::string logFile;
  size_t logMaxBytes = 5u << 20;
  int logKeep = 3;
  // Unsent bytes of one connection above which the senders of requests to
  // it are held (and a monitor loses copies). What waits here for a slow
  // receiver is work it must do before it reads a package that comes after:
  // 256 KiB are about 1,200 queries.
  size_t highWater = 256u << 10;
  // Unsent bytes of one connection past which it alone is closed (above the
  // largest frame and the mark together).
  size_t queueLimit = 32u << 20;
  // How long a connection with unsent bytes may take nothing before it is
  // closed: well above the script time limit (5 s), so a platform busy in a
  // script call is never closed for it.
  std::chrono::milliseconds writeDeadline{30000};
  // Unfinished frames: the bytes one peer may hold of a frame it has begun,
  // the bytes of all peers together, and how long a begun frame may take.
  // Past any, that peer is closed.
  size_t partialPerPeer = (16u << 20) + 64;
  size_t partialTotal = 128u << 20;
  std::chrono::milliseconds frameDeadline{30000};
  // Connections: past maxConnections a connection is still taken, for a
  // reserved name only, up to reservedRoom more; past those it is refused
  // (accepted, logged, closed). Capped under the descriptor limit.
  size_t maxConnections = 512;
  size_t reservedRoom = 8;
  // Whether a name is reserved (may register in the room kept above);
  // unset: the names the name policy below reserves for certain programs
  // (the platform's and the monitors' by default), or "Business_Platform"
  // only when the policy has no rules or refuses every unlisted name.
  std::function<bool(const std::string&)> reservedName;
  // How long a new connection may take to register.
  std::chrono::milliseconds registerDeadline{10000};
  // Listening beyond loopback must be asked for (the bus has no transport
  // security).
  bool allowRemote = false;
  // The system's send and receive buffers of each connection (0: the
  // system's default, which on Linux grows to several MiB per direction and
  // hides a backlog from the flow control above).
  size_t socketBuffer = 64u << 10;
  // Which programs may register which names (default: every name open);
  // policySource says where it came from, for the log.
  NamePolicy policy;
  std::string policySource = "every name open";
};

// "tcp://A.B.C.D:PORT" -> host and port (0 allowed: any free port).
bool ParseListenAddress(const std::string& text, std::string& host, unsigned short& port);
// True for an address of the loopback network 127.0.0.0/8.
bool IsLoopbackHost(const std::string& host);

class Router {
 public:
  Router(asio::io_context& io, RouterOptions options, FILE* log);
  ~Router();

  // Binds and listens, writes the address file, logs "listening on ..."
  // with the address it really listens on. Refuses a host beyond loopback
  // unless allowed, and an address file that names a live router.
  bool Start();
  // Closes the listener and every connection; removes the address file.
  void Stop();

  // "tcp://host:port" of the listening socket, as bound.
  std::string Address() const;
  // The address a local peer connects to (loopback for "every interface").
  std::string LocalAddress() const;

 private:
  struct Connection;
  using ConnectionPtr = std::shared_ptr<Connection>;
  using FramePtr = Flow::Frame;

  void Accept();
  void Read(const ConnectionPtr& conn);
  void HandleFrame(const ConnectionPtr& conn, const std::string& payload);
  // False when the name policy refused the name: the connection is closed.
  bool Register(const ConnectionPtr& conn, const std::string& name, const Json::Value& package);
  bool MayRegister(const ConnectionPtr& conn, const std::string& name, const Json::Value& package);
  // False when the package is dropped; a package to stamp gets the
  // connection's name as Sender in *stamped.
  bool CheckSender(const ConnectionPtr& conn, const TavrinBoard::wire::RouteFields& fields,
                   const std::string& payload, Json::Value& package, bool parsed,
                   std::string* stamped);
  void Named(int id);
  void AnswerPlatform(const ConnectionPtr& conn, const Json::Value& package);
  void AnswerUndelivered(const ConnectionPtr& conn, const std::string& payload,
                         Json::Value& package, bool parsed, const std::string& why);
  Json::Value ListConnections(const ConnectionPtr& asking) const;
  void Deliver(const ConnectionPtr& from, const std::vector<int>& targets, const FramePtr& frame,
               Flow::Kind kind);
  void Send(const ConnectionPtr& from, const ConnectionPtr& conn, const FramePtr& frame,
            Flow::Kind kind);
  void Copy(const ConnectionPtr& from, const std::vector<int>& monitors, const FramePtr& frame);
  void Renamed(int id);
  // Tells every monitor but `except` that a name left its connection.
  void TellMonitors(NameChange change, int except);
  void Write(const ConnectionPtr& conn);
  void Drained(const ConnectionPtr& conn, size_t bytes);
  void WatchDeadline(const ConnectionPtr& conn);
  void Resume(const std::vector<int>& released);
  void Flush();
  void Sweep();
  void CountUnfinished(const ConnectionPtr& conn);
  void Dropped(const ConnectionPtr& conn, const std::string& receiver, const char* format,
               const std::string& payload);
  bool Reserved(const std::string& name) const;
  bool AddressFileIsLive(std::string* names) const;
  // abort: reset the connection instead of closing it in order.
  void Close(const ConnectionPtr& conn, const std::string& reason, bool abort = false);
  ConnectionPtr Find(int id) const;
  std::string Label(const ConnectionPtr& conn) const;
  [[gnu::format(printf, 2, 3)]] void Log(const char* format, ...);

  asio::io_context& io_;
  RouterOptions options_;
  FILE* log_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::map<int, ConnectionPtr> connections_;
  NameTable names_;
  Flow flow_;
  int nextId_ = 1;
  bool stopped_ = false;
  // While the frames of one read are routed, sends only queue; the
  // connections they reached are written once the read's frames are done,
  // each with all its queued frames in one write.
  bool batching_ = false;
  std::vector<ConnectionPtr> toFlush_;
  std::string writtenAddress_;
  asio::steady_timer sweep_;
  size_t partialTotal_ = 0;     // unfinished frame bytes of every peer
  size_t maxConnections_ = 0;   // as set, capped under the descriptor limit
  RepeatSummary drops_;         // "package dropped" lines per receiver
  bool giveBackDue_ = false;
  RotatingFile file_;    // connections closed since the memory was last given back
};

}  // namespace dorrit_tools
