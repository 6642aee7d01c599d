#include "tools/router/Router.h"

#include "os/PeerProcess.h"
#include "tools/router/Identity.h"

#include "tools/router/RouterAnswers.h"
#include "tools/router/Routes.h"

#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/JsonScan.h"
#include "wire/Protocol.h"
#include "os/HeapTrim.h"
#include "os/ResourceUse.h"
#include "os/SocketOptions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace dorrit_tools {

namespace {

// The most frames one gathered write sends (the system's iovec limit is
// far above it).
constexpr size_t kMaxGather = 64;
// The most of a peer's text (a name, a payload) one log line carries.
constexpr size_t kNameInLog = 64;
constexpr size_t kTextInLog = 200;
constexpr size_t kPackageInLog = 4096;
// How often deadlines, summaries and the memory are looked after.
constexpr std::chrono::milliseconds kSweep{250};
// Descriptors kept for everything but connections (log, listener, stdio).
constexpr size_t kSpareDescriptors = 32;

using TavrinBoard::wire::CompactJson;
using TavrinBoard::wire::Flag;
using TavrinBoard::wire::MakeFrame;
using TavrinBoard::wire::Printable;
// Names and types count only as string members.
using TavrinBoard::wire::StringMember;

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value <= max;
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  return !ec && address.is_loopback();
}

bool ParseListenAddress(const std::string& text, std::string& host, unsigned short& port) {
  const std::string scheme = "tcp://";
  if (text.compare(0, scheme.size(), scheme) != 0) return false;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon < scheme.size()) return false;
  const std::string h = text.substr(scheme.size(), colon - scheme.size());
  asio::error_code ec;
  asio::ip::make_address_v4(h, ec);
  if (ec) return false;
  unsigned long p = 0;
  if (!ParseNumber(text.substr(colon + 1), 65535, p)) return false;
  host = h;
  port = static_cast<unsigned short>(p);
  return true;
}

struct Router::Connection {
  explicit Connection(asio::io_context& io) : socket(io), deadlineTimer(io), refusalTimer(io) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer deadlineTimer;
  asio::steady_timer refusalTimer;  // closes a refused connection at the latest
  bool deadlineArmed = false;
  int id = 0;
  std::string peer;
  std::chrono::system_clock::time_point since;  // when it got its name
  uint64_t packagesIn = 0;
  uint64_t packagesOut = 0;
  uint64_t copiesLost = 0;  // copies a monitor lost while behind
  TavrinBoard::StringBuf reader;
  std::array<char, 8192> buffer{};
  bool writing = false;
  bool closed = false;
  bool reading = false;  // a read is under way
  // The peer's program, looked up once, at its first reserved name.
  bool programLooked = false;
  std::string program;
  std::string programError;
  bool refused = false;  // its registration was refused: it is being closed
  bool registered = false;    // has registered once
  bool reservedOnly = false;  // taken past the limit: for a reserved name only
  std::chrono::steady_clock::time_point accepted;
  size_t unfinished = 0;      // bytes counted for its unfinished frame
  std::chrono::steady_clock::time_point frameBegun;  // when that frame began
};

Router::Router(asio::io_context& io, RouterOptions options, FILE* log)
    : io_(io), options_(std::move(options)), log_(log), acceptor_(io), retry_(io),
      flow_(Flow::Settings{options_.highWater, options_.queueLimit, options_.writeDeadline}),
      sweep_(io) {}

Router::~Router() { Stop(); }

void Router::Log(const char* format, ...) {
  if (!log_ && !file_.IsOpen()) return;
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string line;
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    line.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&line[0], line.size(), format, again);
    line.resize(static_cast<size_t>(n));
  }
  va_end(again);
  // Why the router cannot start goes to standard error, as every program's
  // reasons do (and into the log file when there is one).
  if (line.compare(0, 7, "error: ") == 0) {
    std::fprintf(stderr, "dorrit-router: %s\n", line.c_str() + 7);
    std::fflush(stderr);
    if (file_.IsOpen()) file_.Write(line);
    return;
  }
  if (file_.IsOpen()) {
    file_.Write(line);
    // Whoever started the router reads where it listens on its stream.
    if (log_ && line.compare(0, 13, "listening on ") == 0) {
      std::fprintf(log_, "%s\n", line.c_str());
      std::fflush(log_);
    }
    return;
  }
  std::fputs(line.c_str(), log_);
  std::fputc('\n', log_);
  std::fflush(log_);
}

std::string Router::Address() const {
  asio::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (ec) return std::string();
  return "tcp://" + ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::string Router::LocalAddress() const {
  asio::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (ec) return std::string();
  std::string host = ep.address().to_string();
  if (host == "0.0.0.0") host = "127.0.0.1";
  return "tcp://" + host + ":" + std::to_string(ep.port());
}

bool Router::Reserved(const std::string& name) const {
  if (options_.reservedName) return options_.reservedName(name);
  // The names the policy keeps for certain programs (by default the
  // platform's and the monitors'); a policy that refuses every unlisted name
  // would make every name reserved, so then only the platform's is.
  if (options_.policy.UnlistedOpen() && !options_.policy.Rules().empty())
    return options_.policy.Reserved(name);
  return name == "Business_Platform";
}

// True when the address file names a router that answers a connection
// (then *names holds its address).
bool Router::AddressFileIsLive(std::string* names) const {
  std::string word;
  {
    std::ifstream file(std::filesystem::u8path(options_.addressFile), std::ios::binary);
    if (!file) return false;
    file >> word;
  }
  std::string host;
  unsigned short port = 0;
  if (!ParseListenAddress(word, host, port) || port == 0) return false;
  if (!IsLoopbackHost(host) && host != "0.0.0.0") return false;  // never waits on a far host
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  asio::error_code ec;
  probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (ec) return false;
  probe.close(ec);
  *names = word;
  return true;
}

bool Router::Start() {
  if (!options_.logFile.empty() &&
      !file_.Open(options_.logFile, options_.logMaxBytes, options_.logKeep)) {
    // Say why when it can be told: most often the folder is not there.
    std::error_code fec;
    const std::filesystem::path folder = std::filesystem::u8path(options_.logFile).parent_path();
    const bool noFolder = !folder.empty() && !std::filesystem::is_directory(folder, fec);
    Log("error: cannot open the log file %s%s", options_.logFile.c_str(),
        noFolder ? ": no such folder" : "");
    return false;
  }
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(options_.host, ec);
  if (ec) {
    Log("error: bad listen host [%s]", options_.host.c_str());
    return false;
  }
  if (!address.is_loopback()) {
    if (!options_.allowRemote) {
      Log("error: refusing to listen on tcp://%s:%u: not a loopback address (the bus has no "
          "transport security; --allow-remote listens there anyway)",
          options_.host.c_str(), static_cast<unsigned>(options_.port));
      return false;
    }
  }
  if (!options_.addressFile.empty()) {
    std::string live;
    if (AddressFileIsLive(&live)) {
      Log("error: the address file %s names a live router at %s; not replaced",
          options_.addressFile.c_str(), live.c_str());
      return false;
    }
  }
  const asio::ip::tcp::endpoint endpoint(address, options_.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) {
    int reuseError = 0;
    if (!TavrinBoard::os::ReuseListenAddress(
            static_cast<std::intptr_t>(acceptor_.native_handle()), &reuseError)) {
      Log("cannot reuse the listen address (error %d); binding anyway", reuseError);
    }
    acceptor_.bind(endpoint, ec);
  }
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Log("error: cannot listen on tcp://%s:%u: %s", options_.host.c_str(),
        static_cast<unsigned>(options_.port), ec.message().c_str());
    return false;
  }

  const std::string listening = LocalAddress();
  if (!options_.addressFile.empty()) {
    // Written beside and renamed, so a reader never sees half an address.
    namespace fs = std::filesystem;
    const fs::path target = fs::u8path(options_.addressFile);
    fs::path temp = target;
    temp += "." + std::to_string(acceptor_.local_endpoint(ec).port()) + ".tmp";
    {
      std::ofstream file(temp, std::ios::binary | std::ios::trunc);
      file << listening << '\n';
    }
    std::error_code fec;
    fs::rename(temp, target, fec);
    if (fec) {
      fs::remove(temp, fec);
      std::ofstream file(target, std::ios::binary | std::ios::trunc);
      file << listening << '\n';
      if (!file) {
        Log("error: cannot write the address file [%s]", options_.addressFile.c_str());
        return false;
      }
    }
    writtenAddress_ = listening;
  }

  Log("listening on %s", Address().c_str());
  if (!address.is_loopback()) {
    Log("warning: listening beyond loopback (%s): any host that reaches this port may speak on "
        "the bus, which has no transport security",
        Address().c_str());
  }
  size_t most = options_.maxConnections;
  const size_t descriptors = TavrinBoard::os::RaiseOpenFileLimit();
  if (descriptors > 0) {
    const size_t room = descriptors > kSpareDescriptors + options_.reservedRoom
                            ? descriptors - kSpareDescriptors - options_.reservedRoom
                            : 1;
    if (most > room) {
      Log("at most %lu connections (the descriptor limit is %lu)",
          static_cast<unsigned long>(room), static_cast<unsigned long>(descriptors));
      most = room;
    }
  }
  maxConnections_ = most;
  Sweep();
  if (!options_.addressFile.empty()) {
    Log("address file %s", options_.addressFile.c_str());
  }
  Accept();
  return true;
}

void Router::Stop() {
  if (stopped_) return;
  stopped_ = true;
  asio::error_code ec;
  retry_.cancel();
  sweep_.cancel();
  acceptor_.close(ec);
  auto connections = connections_;
  for (const auto& entry : connections) Close(entry.second, "router stopping");

  if (!writtenAddress_.empty()) {
    // Remove the address file only while it still names this router.
    namespace fs = std::filesystem;
    const fs::path target = fs::u8path(options_.addressFile);
    std::string word;
    {
      std::ifstream file(target, std::ios::binary);
      file >> word;
    }
    std::error_code fec;
    if (word == writtenAddress_) fs::remove(target, fec);
    writtenAddress_.clear();
  }
}

void Router::Accept() {
  auto conn = std::make_shared<Connection>(io_);
  acceptor_.async_accept(conn->socket, [this, conn](const asio::error_code& ec) {
    if (stopped_) return;
    if (ec) {
      Log("accept failed: %s", ec.message().c_str());
      // Out of descriptors and the like: try again a little later.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](const asio::error_code& wec) {
        if (!wec && !stopped_) Accept();
      });
      return;
    }
    conn->id = nextId_++;
    asio::error_code pec;
    const auto remote = conn->socket.remote_endpoint(pec);
    conn->peer = pec ? std::string("?") : remote.address().to_string() + ":" + std::to_string(remote.port());
    conn->socket.set_option(asio::ip::tcp::no_delay(true), pec);
    if (options_.socketBuffer > 0) {
      const int size = static_cast<int>(options_.socketBuffer);
      conn->socket.set_option(asio::socket_base::send_buffer_size(size), pec);
      conn->socket.set_option(asio::socket_base::receive_buffer_size(size), pec);
    }
    conn->socket.non_blocking(true, pec);  // Write sends what it can at once
    if (connections_.size() >= maxConnections_ + options_.reservedRoom) {
      // A clean refusal: taken off the queue, told by the close.
      Log("connection %d from %s refused: %lu connections open, the most there may be",
          conn->id, conn->peer.c_str(), static_cast<unsigned long>(connections_.size()));
      conn->socket.close(pec);
      Accept();
      return;
    }
    conn->accepted = std::chrono::steady_clock::now();
    conn->reservedOnly = connections_.size() >= maxConnections_;
    connections_[conn->id] = conn;
    names_.Open(conn->id);
    flow_.Open(conn->id);
    if (conn->reservedOnly) {
      Log("connection %d from %s: past the most connections (%lu), kept for a reserved name",
          conn->id, conn->peer.c_str(), static_cast<unsigned long>(maxConnections_));
    } else {
      Log("connection %d from %s", conn->id, conn->peer.c_str());
    }
    Read(conn);
    Accept();
  });
}

void Router::Read(const ConnectionPtr& conn) {
  // reading stays true until the frames of this read are routed, so nothing
  // they set off starts a second read on the connection.
  conn->reading = true;
  conn->socket.async_read_some(
      asio::buffer(conn->buffer), [this, conn](const asio::error_code& ec, size_t n) {
        if (conn->closed) {
          conn->reading = false;
          return;
        }
        if (ec) {
          conn->reading = false;
          Close(conn, ec == asio::error::eof ? std::string("peer closed") : ec.message());
          return;
        }
        conn->reader.Append(conn->buffer.data(), n);
        std::string payload;
        std::string discarded;
        batching_ = true;
        for (;;) {
          discarded.clear();
          const bool got = conn->reader.TakeFrame(payload, discarded);
          if (!discarded.empty()) {
            Log("%s: discarded %lu bytes: %s", Label(conn).c_str(),
                static_cast<unsigned long>(discarded.size()),
                Printable(discarded, kTextInLog).c_str());
          }
          if (!got) break;
          ++conn->packagesIn;
          HandleFrame(conn, payload);
          if (conn->closed) break;
        }
        Flush();
        conn->reading = false;
        if (conn->closed || stopped_) return;
        CountUnfinished(conn);
        if (conn->closed) return;
        // A held connection is read again when the last target holding it
        // catches up or closes (Resume).
        if (!flow_.Held(conn->id)) Read(conn);
      });
}

Router::ConnectionPtr Router::Find(int id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

std::string Router::Label(const ConnectionPtr& conn) const {
  std::string label = "connection " + std::to_string(conn->id);
  const std::string& name = names_.NameOf(conn->id);
  if (!name.empty()) label += " [" + Printable(name, kNameInLog) + "]";
  return label;
}

void Router::HandleFrame(const ConnectionPtr& conn, const std::string& payload) {
  if (conn->refused) return;  // read only to be closed cleanly
  // Most frames are routed on a scan of their text; the JSON tree is built
  // only for the Platform's own packages, registrations, and whatever the
  // scan is unsure of.
  TavrinBoard::wire::RouteFields fields;
  Json::Value package;
  bool parsed = false;
  if (!TavrinBoard::wire::ScanRouteFields(payload, &fields) || fields.receiver == "Platform" ||
      fields.reqType == "RegTrace") {
    if (!TavrinBoard::wire::ParseJson(payload, &package, nullptr) || !package.isObject()) {
      Log("%s: payload is not a JSON object, dropped (%lu bytes): %s", Label(conn).c_str(),
          static_cast<unsigned long>(payload.size()), Printable(payload, kTextInLog).c_str());
      return;
    }
    parsed = true;
    fields.sender = StringMember(package, "Sender");
    fields.receiver = StringMember(package, "Receiver");
    fields.reqType = StringMember(package, "ReqType");
    fields.msgType = StringMember(package, "MsgType");
    fields.sequence = StringMember(package, "Sequence");
  }

  if (fields.reqType == "RegTrace" && !fields.sender.empty() &&
      !Register(conn, fields.sender, package))
    return;

  const Route route = RouteOf(fields, conn->id, names_);
  if (route.kind == Route::Kind::kUnregistered) {
    Dropped(conn, Label(conn), "%s: package before registration, dropped: %s", payload);
    return;
  }
  std::string stamped;
  if (!CheckSender(conn, fields, payload, package, parsed, &stamped)) return;
  if (!stamped.empty()) {
    fields.sender = names_.NameOf(conn->id);
    parsed = true;
  }
  const std::string& text = stamped.empty() ? payload : stamped;
  const FramePtr frame = std::make_shared<const std::string>(MakeFrame(text));
  switch (route.kind) {
    case Route::Kind::kNoReceiver:
      // Nobody is named: not a broadcast ("All" is), but a package lost.
      Dropped(conn, "no Receiver", "%s: package names no Receiver, dropped: %s", text);
      Copy(conn, route.monitors, frame);  // the monitors still see it
      AnswerUndelivered(conn, text, package, parsed, "package names no Receiver");
      return;
    case Route::Kind::kUnknown:
      Dropped(conn, fields.receiver, nullptr, text);
      Copy(conn, route.monitors, frame);  // the monitors still see it
      AnswerUndelivered(conn, text, package, parsed,
                        "no connection named [" + fields.receiver + "]");
      return;
    case Route::Kind::kPlatform:
      Copy(conn, route.monitors, frame);
      AnswerPlatform(conn, package);  // a Platform package was read in full above
      return;
    default:
      break;
  }
  if (!options_.quiet) {
    Log("route %s/%s %s -> %s seq=%s to %lu connection(s)",
        Printable(fields.msgType, kNameInLog).c_str(), Printable(fields.reqType, kNameInLog).c_str(),
        Printable(fields.sender, kNameInLog).c_str(), Printable(fields.receiver, kNameInLog).c_str(),
        Printable(fields.sequence, kNameInLog).c_str(),
        static_cast<unsigned long>(route.targets.size()));
  }
  // Only a request holds its sender while its target is behind.
  Deliver(conn, route.targets, frame,
          fields.msgType == "Request" ? Flow::Kind::kRequest : Flow::Kind::kAnswer);
  Copy(conn, route.monitors, frame);
}

bool Router::CheckSender(const ConnectionPtr& conn, const TavrinBoard::wire::RouteFields& fields,
                         const std::string& payload, Json::Value& package, bool parsed,
                         std::string* stamped) {
  const std::string& held = names_.NameOf(conn->id);
  switch (dorrit_tools::CheckSender(fields.sender, fields.msgType, held)) {
    case SenderVerdict::kOwn:
      return true;
    case SenderVerdict::kForged:
      Log("%s: Sender [%s] is not its name, package dropped: %s", Label(conn).c_str(),
          Printable(fields.sender).c_str(), Printable(payload).c_str());
      return false;
    case SenderVerdict::kStamp:
      break;
  }
  if (!parsed && (!TavrinBoard::wire::ParseJson(payload, &package, nullptr) || !package.isObject())) {
    Log("%s: payload is not a JSON object, dropped (%lu bytes): %s", Label(conn).c_str(),
        static_cast<unsigned long>(payload.size()), Printable(payload).c_str());
    return false;
  }
  package["Sender"] = held;
  *stamped = CompactJson(package);
  return true;
}

bool Router::MayRegister(const ConnectionPtr& conn, const std::string& name,
                         const Json::Value& package) {
  const NamePolicy& policy = options_.policy;
  if (!policy.Reserved(name)) return true;
  if (!conn->programLooked) {
    conn->programLooked = true;
    asio::error_code lec, rec;
    const auto local = conn->socket.local_endpoint(lec);
    const auto remote = conn->socket.remote_endpoint(rec);
    TavrinBoard::os::PeerProcess peer;
    if (lec || rec || !local.address().is_v4() || !remote.address().is_v4()) {
      conn->programError = "its ends are not IPv4";
    } else {
      TavrinBoard::os::TcpEnds ends;
      ends.localAddress = local.address().to_v4().to_uint();
      ends.localPort = local.port();
      ends.remoteAddress = remote.address().to_v4().to_uint();
      ends.remotePort = remote.port();
      if (TavrinBoard::os::FindPeerProcess(ends, &peer, &conn->programError)) {
        conn->program = peer.program;
        Log("connection %d is process %lu, %s%s%s", conn->id, peer.pid,
            Printable(peer.program).c_str(), peer.loader.empty() ? "" : " under ",
            Printable(peer.loader).c_str());
      }
    }
  }
  if (policy.Allows(name, conn->program)) return true;
  const std::string who = conn->program.empty() ? "an unknown program (" + conn->programError + ")"
                                                : conn->program;
  const std::string why = "[" + name + "] is " + policy.Reason(name) + "; " + who + " may not register it";
  Log("connection %d refused: %s", conn->id, Printable(why).c_str());
  const FramePtr frame =
      std::make_shared<const std::string>(MakeFrame(CompactJson(RefusalAnswer(package, why))));
  Send(conn, conn, frame, Flow::Kind::kAnswer);
  Flush();
  // The answer goes out before the end of the connection; what the peer
  // still sends is read and dropped until it closes, or for a second, so
  // that no unread bytes turn the close into a reset that loses the answer.
  conn->refused = true;
  asio::error_code ec;
  conn->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  conn->refusalTimer.expires_after(std::chrono::seconds(1));
  conn->refusalTimer.async_wait([this, conn](const asio::error_code& wec) {
    if (!wec) Close(conn, "its name was refused");
  });
  return false;
}

bool Router::Register(const ConnectionPtr& conn, const std::string& name,
                      const Json::Value& package) {
  // A name is checked at every registration that would give it, a take-over
  // (--force) as any other: the policy is the router's, not the client's.
  if (conn->reservedOnly && !Reserved(name)) {
    Close(conn, "past the most connections, and [" + Printable(name, kNameInLog) +
                    "] is no reserved name");
    return false;
  }
  if (names_.NameOf(conn->id) != name && !MayRegister(conn, name, package)) return false;
  conn->registered = true;
  const NameTable::Registration r = names_.Register(conn->id, name);
  if (r.again) {
    Log("%s registered again", Label(conn).c_str());
    return true;
  }
  if (r.takenFrom != 0) {
    Log("connection %d takes over [%s] from connection %d", conn->id,
        Printable(name, kTextInLog).c_str(), r.takenFrom);
  }
  conn->since = std::chrono::system_clock::now();
  Log("connection %d registered as [%s]", conn->id, Printable(name, kTextInLog).c_str());
  Renamed(conn->id);
  if (r.takenFrom != 0) Renamed(r.takenFrom);
  if (r.givenBackTo != 0) Named(r.givenBackTo);
  // The monitors see the new name by its registration; they hear here what
  // it cost others.
  for (auto& change : NameChangesOf(name, conn->id, r)) TellMonitors(std::move(change), conn->id);
  return true;
}

void Router::TellMonitors(NameChange change, int except) {
  if (stopped_) return;
  auto peerOf = [this](int id) {
    const ConnectionPtr c = Find(id);
    return c ? c->peer : std::string("?");
  };
  if (change.peer.empty()) change.peer = peerOf(change.connection);
  if (change.newConnection != 0) change.newPeer = peerOf(change.newConnection);
  for (const int id : MonitorsOf(names_, except)) {
    const ConnectionPtr monitor = Find(id);
    if (!monitor) continue;
    const Json::Value notice = NameChangeNotice(names_.NameOf(id), change);
    // A copy like the others: a monitor that is behind loses it and hears
    // the count.
    Send(nullptr, monitor, std::make_shared<const std::string>(MakeFrame(CompactJson(notice))),
         Flow::Kind::kCopy);
  }
}

// What a connection's name makes of it in the flow control.
void Router::Renamed(int id) { flow_.SetMonitor(id, IsMonitorName(names_.NameOf(id))); }

// id got a name back from the table.
void Router::Named(int id) {
  const ConnectionPtr c = Find(id);
  if (!c) return;
  c->since = std::chrono::system_clock::now();
  Log("connection %d gets [%s] back", id, Printable(names_.NameOf(id), kTextInLog).c_str());
  Renamed(id);
}

Json::Value Router::ListConnections(const ConnectionPtr& asking) const {
  std::vector<ConnectionInfo> list;
  for (const auto& entry : names_.Names()) {
    const ConnectionPtr c = Find(entry.second);
    if (!c || c == asking) continue;
    ConnectionInfo info;
    info.name = entry.first;
    info.id = c->id;
    info.peer = c->peer;
    info.sinceUs =
        std::chrono::duration_cast<std::chrono::microseconds>(c->since.time_since_epoch()).count();
    info.packagesIn = c->packagesIn;
    info.packagesOut = c->packagesOut;
    list.push_back(std::move(info));
  }
  return ConnectionList(list);
}

void Router::AnswerPlatform(const ConnectionPtr& conn, const Json::Value& package) {
  const std::string reqType = StringMember(package, "ReqType");
  const std::string msgType = StringMember(package, "MsgType");
  if (reqType == "Ability") {
    Log("capability call: %s", Printable(CompactJson(package), kPackageInLog).c_str());
  } else if (reqType != "RegTrace" && !options_.quiet) {
    Log("%s: %s/%s to Platform: %s", Label(conn).c_str(), Printable(msgType, kNameInLog).c_str(),
        Printable(reqType, kNameInLog).c_str(),
        Printable(CompactJson(package), kPackageInLog).c_str());
  }
  bool wantsList = false;
  Json::Value response = PlatformAnswer(package, &wantsList);
  if (response.isNull()) return;
  if (wantsList) response["Parameter"]["Connections"] = ListConnections(conn);
  const FramePtr frame = std::make_shared<const std::string>(MakeFrame(CompactJson(response)));
  if (!options_.quiet) {
    Log("answer %s Platform -> %s seq=%s Success", Printable(reqType, kNameInLog).c_str(),
        Printable(StringMember(response, "Receiver"), kNameInLog).c_str(),
        Printable(StringMember(package, "Sequence"), kNameInLog).c_str());
  }
  // The router's answer is work its asker set it: it holds the asker while
  // the asker is behind.
  Send(conn, conn, frame, Flow::Kind::kRequest);
  Copy(conn, MonitorsOf(names_, conn->id), frame);  // the monitors see the answer too
}

void Router::AnswerUndelivered(const ConnectionPtr& conn, const std::string& payload,
                               Json::Value& package, bool parsed, const std::string& why) {
  // Only a sender that asked gets an answer; the member's name is looked
  // for first, so a flood of drops costs no parse.
  if (payload.find(kReportUndelivered) == std::string::npos) return;
  if (!parsed && !TavrinBoard::wire::ParseJson(payload, &package, nullptr)) return;
  const Json::Value response = UndeliveredAnswer(package, why);
  if (response.isNull()) return;
  const FramePtr frame = std::make_shared<const std::string>(MakeFrame(CompactJson(response)));
  Send(conn, conn, frame, Flow::Kind::kRequest);
  Copy(conn, MonitorsOf(names_, conn->id), frame);
}

void Router::Deliver(const ConnectionPtr& from, const std::vector<int>& targets,
                     const FramePtr& frame, Flow::Kind kind) {
  for (const int id : targets) {
    if (const ConnectionPtr target = Find(id)) Send(from, target, frame, kind);
  }
}

void Router::Copy(const ConnectionPtr& from, const std::vector<int>& monitors,
                  const FramePtr& frame) {
  Deliver(from, monitors, frame, Flow::Kind::kCopy);
}

void Router::Send(const ConnectionPtr& from, const ConnectionPtr& conn, const FramePtr& frame,
                  Flow::Kind kind) {
  if (conn->closed) return;
  const auto now = std::chrono::steady_clock::now();
  const Flow::Pushed pushed =
      flow_.Push(conn->id, from && !from->closed ? from->id : 0, frame, kind, now);
  if (!pushed.queued) {
    ++conn->copiesLost;
    return;
  }
  ++conn->packagesOut;
  if (pushed.overLimit) {
    Close(conn,
          "reads too slowly (" + std::to_string(flow_.Unsent(conn->id)) +
              " bytes unsent, the bound is " + std::to_string(options_.queueLimit) + ")",
          true);
    return;
  }
  if (pushed.fellBehind) {
    Log("%s is behind (%lu bytes unsent): its senders wait", Label(conn).c_str(),
        static_cast<unsigned long>(flow_.Unsent(conn->id)));
  }
  if (conn->writing) return;
  if (batching_) {
    if (pushed.firstQueued) toFlush_.push_back(conn);  // first frame since the last write
    return;
  }
  Write(conn);
}

void Router::Flush() {
  batching_ = false;
  std::vector<ConnectionPtr> targets;
  targets.swap(toFlush_);
  for (const auto& target : targets) {
    if (!target->closed && !target->writing && !flow_.Queue(target->id).empty()) Write(target);
  }
}

void Router::Write(const ConnectionPtr& conn) {
  // The queued frames go out in gathered writes (the unsent rest of the
  // first one, then whole frames); what the system takes is dropped from the
  // queue. The socket does not block: as much as it takes at once is written
  // here, and only the rest waits for an asynchronous write. (Where the
  // system reports every asynchronous write through a completion, as
  // Windows does, this saves a completion per write when the peer keeps up.)
  conn->writing = true;
  std::vector<asio::const_buffer> buffers;
  auto gather = [&] {
    const auto& out = flow_.Queue(conn->id);
    const size_t count = std::min<size_t>(out.size(), kMaxGather);
    buffers.clear();
    buffers.push_back(asio::buffer(*out.front()) + flow_.FrontSent(conn->id));
    for (size_t i = 1; i < count; ++i) buffers.push_back(asio::buffer(*out[i]));
  };
  for (;;) {
    gather();
    asio::error_code ec;
    const size_t n = conn->socket.write_some(buffers, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      Close(conn, "send failed: " + ec.message());
      return;
    }
    Drained(conn, n);
    if (conn->closed) return;
    if (flow_.Queue(conn->id).empty()) {
      conn->writing = false;
      return;
    }
  }
  if (!conn->deadlineArmed) WatchDeadline(conn);
  // The handler keeps the frames the buffers point into: a connection closed
  // meanwhile drops its queue, while the system may still hold the buffers.
  const auto& out = flow_.Queue(conn->id);
  std::vector<FramePtr> keep(out.begin(),
                             out.begin() + static_cast<std::ptrdiff_t>(buffers.size()));
  conn->socket.async_write_some(buffers, [this, conn, keep = std::move(keep)](
                                             const asio::error_code& ec, size_t n) {
    if (conn->closed) return;
    if (ec) {
      Close(conn, "send failed: " + ec.message());
      return;
    }
    Drained(conn, n);
    if (conn->closed) return;
    if (flow_.Queue(conn->id).empty()) {
      conn->writing = false;
    } else {
      Write(conn);
    }
  });
}

void Router::Drained(const ConnectionPtr& conn, size_t bytes) {
  const Flow::Drain drain = flow_.Drained(conn->id, bytes, std::chrono::steady_clock::now());
  if (!drain.caughtUp) return;
  if (drain.lostCopies > 0) {
    // A monitor that was behind hears how many copies it missed.
    Log("%s lost %llu copies while behind", Label(conn).c_str(),
        static_cast<unsigned long long>(drain.lostCopies));
    const Json::Value notice = CopiesLostNotice(names_.NameOf(conn->id), drain.lostCopies);
    Send(nullptr, conn, std::make_shared<const std::string>(MakeFrame(CompactJson(notice))),
         Flow::Kind::kAnswer);
    if (conn->closed) return;
  } else {
    Log("%s caught up", Label(conn).c_str());
  }
  Resume(drain.released);
}

// A connection with bytes waiting that drains nothing for the write
// deadline is closed; the timer runs only while a write waits.
void Router::WatchDeadline(const ConnectionPtr& conn) {
  const auto deadline = flow_.WriteDeadline(conn->id);
  if (deadline == Flow::Clock::time_point::max()) {
    conn->deadlineArmed = false;
    return;
  }
  conn->deadlineArmed = true;
  conn->deadlineTimer.expires_at(deadline);
  conn->deadlineTimer.async_wait([this, conn](const asio::error_code& ec) {
    if (ec || conn->closed) return;
    if (flow_.Stalled(conn->id, std::chrono::steady_clock::now())) {
      Close(conn,
            "drains nothing for " + std::to_string(options_.writeDeadline.count()) + " ms (" +
                std::to_string(flow_.Unsent(conn->id)) + " bytes unsent)",
            true);
      return;
    }
    WatchDeadline(conn);
  });
}

// The senders no target holds any more are read again.
void Router::Resume(const std::vector<int>& released) {
  for (const int id : released) {
    const ConnectionPtr sender = Find(id);
    if (sender && !sender->closed && !sender->reading && !stopped_) Read(sender);
  }
}

void Router::Close(const ConnectionPtr& conn, const std::string& reason, bool abort) {
  if (conn->closed) return;
  conn->closed = true;
  asio::error_code ec;
  conn->deadlineTimer.cancel(ec);
  conn->refusalTimer.cancel(ec);
  if (abort) {
    // Its unsent bytes are dropped anyway: reset the connection, so a peer
    // blocked in a send learns at once that it is gone.
    conn->socket.set_option(asio::socket_base::linger(true, 0), ec);
  } else {
    conn->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }
  conn->socket.cancel(ec);  // the operations under way end before the socket does
  conn->socket.close(ec);
  partialTotal_ -= std::min(partialTotal_, conn->unfinished);
  conn->unfinished = 0;
  giveBackDue_ = true;
  const std::string label = Label(conn);
  const NameTable::Removal removal = names_.Remove(conn->id);
  connections_.erase(conn->id);
  Log("%s closed: %s", label.c_str(), reason.c_str());
  Resume(flow_.Remove(conn->id, std::chrono::steady_clock::now()));
  if (removal.givenBackTo != 0 && !stopped_) Named(removal.givenBackTo);
  for (auto& change : NameChangesOf(conn->id, removal, reason)) {
    change.peer = conn->peer;  // no longer among the connections
    TellMonitors(std::move(change), 0);
  }
}

// A package dropped for want of a receiver: the first line of a second per
// receiver is written, the rest summed up once the second is over; with
// --quiet only the sums.
void Router::Dropped(const ConnectionPtr& conn, const std::string& receiver, const char* format,
                     const std::string& payload) {
  const std::string key = Printable(receiver, kNameInLog);
  if (!drops_.Allow(key, std::chrono::steady_clock::now(), options_.quiet)) return;
  if (format) {
    Log(format, Label(conn).c_str(), Printable(payload, kTextInLog).c_str());
  } else {
    Log("%s: no connection named [%s], package dropped: %s", Label(conn).c_str(), key.c_str(),
        Printable(payload, kTextInLog).c_str());
  }
}

// What a peer holds of a frame it has begun counts against its own bound and
// the bound of all peers; past either, that peer is closed.
void Router::CountUnfinished(const ConnectionPtr& conn) {
  const size_t unread = conn->reader.Unread();
  // A buffer grown for a large frame costs what its growth may have
  // allocated: up to twice its size (the vector doubles).
  const size_t held = unread == 0                                            ? 0
                      : conn->reader.Capacity() > TavrinBoard::StringBuf::kKeptCapacity
                          ? 2 * std::max(unread, conn->reader.Capacity())
                          : unread;
  partialTotal_ = partialTotal_ - std::min(partialTotal_, conn->unfinished) + held;
  conn->unfinished = held;
  if (unread == 0) {
    conn->frameBegun = {};
    return;
  }
  if (conn->frameBegun == std::chrono::steady_clock::time_point()) {
    conn->frameBegun = std::chrono::steady_clock::now();
  }
  if (unread > options_.partialPerPeer) {
    Close(conn, "unfinished frame of " + std::to_string(unread) + " bytes, past the bound of " +
                    std::to_string(options_.partialPerPeer), true);
  } else if (partialTotal_ > options_.partialTotal) {
    Close(conn, "unfinished frames of all peers past the bound of " +
                    std::to_string(options_.partialTotal) + " bytes (" + std::to_string(held) +
                    " of them here)", true);
  }
}

// Every quarter of a second: frames and registrations past their deadline,
// the summaries of repeated lines, and memory given back once connections
// have gone.
void Router::Sweep() {
  if (stopped_) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<ConnectionPtr, std::string>> late;
  for (const auto& entry : connections_) {
    const ConnectionPtr& c = entry.second;
    if (c->frameBegun != std::chrono::steady_clock::time_point() &&
        now - c->frameBegun >= options_.frameDeadline) {
      late.emplace_back(c, "frame unfinished for " +
                               std::to_string(options_.frameDeadline.count()) + " ms");
    } else if (!c->registered && now - c->accepted >= options_.registerDeadline) {
      late.emplace_back(c, "did not register within " +
                               std::to_string(options_.registerDeadline.count()) + " ms");
    }
  }
  for (const auto& entry : late) Close(entry.first, entry.second, true);
  for (const auto& due : drops_.Due(now)) {
    const std::string name = due.first.empty() ? std::string("other names") : "[" + due.first + "]";
    Log("%llu %spackages dropped for %s in the last second",
        static_cast<unsigned long long>(due.second), options_.quiet ? "" : "more ",
        name.c_str());
  }
  if (giveBackDue_) {
    giveBackDue_ = false;
    TavrinBoard::os::ReturnFreeHeapMemory();
  }
  sweep_.expires_after(kSweep);
  sweep_.async_wait([this](const asio::error_code& ec) {
    if (!ec) Sweep();
  });
}

}  // namespace dorrit_tools
