/*
 * Answers the page, its JSON, the metrics and the live stream from a FleetHub, on the threads of
 * cpp-httplib's pool. Start copies the options, registers the handlers and binds, and only then
 * lets thread_ accept requests. Each request passes one gate before routing, method first and
 * token second, so the handlers check neither again. Stop ends the hub's waits before it joins,
 * since an open live page holds a pool thread for as long as it lasts.
 */
#include "FleetServer.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>

namespace dorrit_fleet {

// The page's files, embedded at build time (page/).
extern const char kFleetPage[];
extern const char kFleetScript[];
extern const char kFleetStyle[];

namespace {

constexpr const char* kCookie = "dorrit_fleet_token";

// The live stream depends on the empty indentation: the document stays on one line, and a line
// break inside it would cut the event's data field short.
std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// The cookie's value, "" when the request has none.
std::string CookieToken(const httplib::Request& req) {
  const std::string header = req.get_header_value("Cookie");
  const std::string key = std::string(kCookie) + "=";
  size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    // Compared at the start of each pair only, so a name that merely ends in this one does not
    // match. For "a=1; dorrit_fleet_token=abc" the first pair ends at 3, the separators are
    // skipped to 5, and "abc" is returned.
    if (header.compare(at, key.size(), key) == 0) return header.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return std::string();
}

void Static(httplib::Response& res, const char* body, const char* type) {
  res.set_header("Cache-Control", "no-cache");
  res.set_content(body, type);
}

}  // namespace

bool SameToken(const std::string& given, const std::string& token) {
  // The length goes into the result instead of returning early. Without it a longer text that
  // starts with the token would pass, as the loop reads only token.size() bytes.
  unsigned diff = given.size() == token.size() ? 0u : 1u;
  for (size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i]) ^
            static_cast<unsigned char>(i < given.size() ? given[i] : 0);
  // An empty token matches nothing, not even an empty text.
  return diff == 0 && !token.empty();
}

FleetServer::FleetServer(FleetHub& hub) : hub_(hub) {}

FleetServer::~FleetServer() { Stop(); }

// Any one of the three places is enough: a wrong header does not spoil a good cookie. On refusal
// the 401 is complete, and the caller ends the request with it.
bool FleetServer::Allowed(const httplib::Request& req, httplib::Response& res) const {
  if (options_.token.empty()) return true;
  const std::string auth = req.get_header_value("Authorization");
  if (auth.compare(0, 7, "Bearer ") == 0 && SameToken(auth.substr(7), options_.token)) return true;
  if (SameToken(CookieToken(req), options_.token)) return true;
  if (req.has_param("token") && SameToken(req.get_param_value("token"), options_.token)) {
    // The page keeps it as a cookie for its own requests.
    res.set_header("Set-Cookie", std::string(kCookie) + "=" + options_.token +
                                     "; Path=/; HttpOnly; SameSite=Strict");
    return true;
  }
  res.status = 401;
  res.set_header("WWW-Authenticate", "Bearer realm=\"dorrit-fleet\"");
  res.set_content("a token is needed\n", "text/plain");
  return false;
}

void FleetServer::Routes() {
  httplib::Server& s = *server_;
  s.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      // The page loads its own files only and talks to no one else.
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
       "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
  });
  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.status = 405;
      res.set_header("Allow", "GET, HEAD");
      res.set_content("dorrit-fleet is read-only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return Allowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                             : httplib::Server::HandlerResponse::Handled;
  });
  s.Get("/", [](const httplib::Request& req, httplib::Response& res) {
    // The token has become a cookie: off the address bar and the history.
    if (req.has_param("token")) {
      res.set_redirect("/", 303);
      return;
    }
    Static(res, kFleetPage, "text/html; charset=utf-8");
  });
  s.Get("/fleet.js", [](const httplib::Request&, httplib::Response& res) {
    Static(res, kFleetScript, "text/javascript; charset=utf-8");
  });
  s.Get("/fleet.css", [](const httplib::Request&, httplib::Response& res) {
    Static(res, kFleetStyle, "text/css; charset=utf-8");
  });
  s.Get("/api/rooms", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(Compact(hub_.Snapshot(NowMicros())), "application/json");
  });
  s.Get("/api/timeline", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const Json::Value t = hub_.Timeline(req.get_param_value("room"), NowMicros());
    if (t.isNull()) {
      res.status = 404;
      res.set_content("{\"error\":\"no such room\"}", "application/json");
      return;
    }
    res.set_content(Compact(t), "application/json");
  });
  s.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(hub_.Metrics(NowMicros()), "text/plain; version=0.0.4; charset=utf-8");
  });
  // The live page's stream: a snapshot first and every 10 s (ages and rates
  // move without messages), the rooms that changed in between, at most 20
  // sends a second.
  s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    // Takes a place that LeaveStream gives back when the response is released. A refusal returns
    // before the provider is set, so it gives back nothing.
    if (!hub_.EnterStream(options_.maxStreams)) {
      res.status = 503;
      res.set_content("too many live pages\n", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    struct Stream {
      uint64_t version = 0;
      bool started = false;
      std::chrono::steady_clock::time_point lastSnapshot, lastSend;
    };
    // The provider is called repeatedly after this handler has returned, so its state is shared
    // with the lambda rather than kept on the stack.
    auto st = std::make_shared<Stream>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, st](size_t, httplib::DataSink& sink) {
          using namespace std::chrono;
          auto send = [&](const char* event, const Json::Value& data) {
            const std::string frame = std::string("event: ") + event + "\ndata: " + Compact(data) + "\n\n";
            st->lastSend = steady_clock::now();
            return sink.write(frame.data(), frame.size());
          };
          if (hub_.Stopped()) return false;
          const auto now = steady_clock::now();
          if (!st->started || now - st->lastSnapshot >= seconds(10)) {
            // Read before the snapshot is taken: a change between the two is sent once more as an
            // update, where the other order could miss it until the next snapshot.
            st->version = hub_.Version();
            st->started = true;
            st->lastSnapshot = now;
            return send("snapshot", hub_.Snapshot(NowMicros()));
          }
          // If the last frame left 30 ms ago, this sleeps 20 ms; changes meanwhile gather for the
          // next update.
          const auto gap = milliseconds(50) - (now - st->lastSend);
          if (gap > milliseconds(0)) std::this_thread::sleep_for(gap);
          // The time left until the next snapshot, at least 1 ms. With the snapshot 9.97 s old and
          // the last frame 10 ms old, the sleep of 40 ms passes the mark and the rest is -10 ms,
          // which becomes 1.
          const auto wait = duration_cast<milliseconds>(seconds(10) - (steady_clock::now() - st->lastSnapshot));
          Json::Value update;
          if (hub_.WaitChange(&st->version, std::max(wait, milliseconds(1)), &update))
            return send("rooms", update);
          return !hub_.Stopped() && sink.is_writable();
        },
        [this](bool) { hub_.LeaveStream(); });
  });
}

bool FleetServer::Start(const ServerOptions& options, std::string* error) {
  options_ = options;
  server_.reset(new httplib::Server());
  // One thread per request and per live page, and some to spare.
  const size_t threads = options_.maxStreams + 8;
  // The default of 32 live pages gives 40 threads, so 8 are left for other requests when all the
  // pages are open.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(64 * 1024);
  server_->set_read_timeout(10, 0);
  server_->set_write_timeout(10, 0);
  server_->set_keep_alive_timeout(5);
  Routes();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) {
      *error = "cannot listen on " + options_.host;
      return false;
    }
  } else {
    if (!server_->bind_to_port(options_.host, options_.port)) {
      *error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port);
      return false;
    }
    port_ = options_.port;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

// May be called again, as the destructor does after an explicit stop: a null server_ returns at
// once. The server is freed only after the join, because listen_after_bind runs in it until then.
void FleetServer::Stop() {
  if (!server_) return;
  hub_.Stop();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace dorrit_fleet
