// The page, its assets, its data and /metrics over HTTP (cpp-httplib), on
// threads of the library's pool: one per request, one per live page for as
// long as it stays open (a bounded number). Read-only: GET and HEAD only,
// and nothing a request says reaches the broker.
//
// Off loopback every request must carry the token: "Authorization: Bearer
// TOKEN" (Prometheus' bearer_token_file), or the cookie the page gets from
// opening "/?token=TOKEN" once (a browser's EventSource sends no header).
#pragma once

#include "FleetHub.h"

#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace dorrit_fleet {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;           // 0: any free port
  std::string token;      // "" on loopback: no token asked
  size_t maxStreams = 32; // live pages at once
};

// True when `given` equals `token`, in a time that does not depend on where
// they first differ.
bool SameToken(const std::string& given, const std::string& token);

class FleetServer {
 public:
  explicit FleetServer(FleetHub& hub);
  ~FleetServer();  // Stop()
  FleetServer(const FleetServer&) = delete;
  FleetServer& operator=(const FleetServer&) = delete;

  // Binds and starts serving on a thread of its own. False with a reason
  // when the address cannot be bound.
  bool Start(const ServerOptions& options, std::string* error);
  int Port() const { return port_; }
  // Stops accepting, ends the live pages (the hub must be stopped first or
  // they end at their next wake) and joins.
  void Stop();

 private:
  bool Allowed(const httplib::Request& req, httplib::Response& res) const;
  void Routes();

  FleetHub& hub_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace dorrit_fleet
