#include "tools/router/Router.h"

#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/JsonScan.h"
#include "wire/Protocol.h"
#include "os/SocketOptions.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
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
  explicit Connection(asio::io_context& io) : socket(io), stallTimer(io) {}
  asio::ip::tcp::socket socket;
  asio::steady_timer stallTimer;
  int id = 0;
  std::string peer;
  std::string name;  // empty until registered (or after being taken over)
  std::chrono::system_clock::time_point since;  // when it got its name
  uint64_t packagesIn = 0;
  uint64_t packagesOut = 0;
  TavrinBoard::StringBuf reader;
  std::array<char, 8192> buffer{};
  std::deque<FramePtr> out;  // shared by every connection a frame goes to
  size_t outBytes = 0;       // unsent bytes in out
  size_t frontSent = 0;      // bytes of out.front() already written
  bool writing = false;
  bool closed = false;
  // Flow control: behind while outBytes passed the high-water mark and has
  // not yet fallen to half of it; held are the senders it stopped.
  bool behind = false;
  std::chrono::steady_clock::time_point lastDrain;
  std::vector<std::weak_ptr<Connection>> held;
  int holds = 0;         // targets that hold this connection
  std::string lostName;  // the name taken from it, while it has none
  bool reading = false;  // a read is under way
};

Router::Router(asio::io_context& io, RouterOptions options, FILE* log)
    : io_(io), options_(std::move(options)), log_(log), acceptor_(io), retry_(io) {}

Router::~Router() { Stop(); }

void Router::Log(const char* format, ...) {
  if (!log_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  std::fflush(log_);
}

std::string Router::Address() const {
  asio::error_code ec;
  auto ep = acceptor_.local_endpoint(ec);
  if (ec) return std::string();
  std::string host = ep.address().to_string();
  if (host == "0.0.0.0") host = "127.0.0.1";
  return "tcp://" + host + ":" + std::to_string(ep.port());
}

bool Router::Start() {
  asio::error_code ec;
  const auto address = asio::ip::make_address_v4(options_.host, ec);
  if (ec) {
    Log("error: bad listen host [%s]", options_.host.c_str());
    return false;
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

  const std::string listening = Address();
  if (!options_.addressFile.empty()) {
    // Written beside and renamed, so a reader never sees half an address.
    namespace fs = std::filesystem;
    const fs::path target = fs::u8path(options_.addressFile);
    fs::path temp = target;
    temp += ".tmp";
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

  Log("listening on %s", listening.c_str());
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
  acceptor_.close(ec);
  auto connections = connections_;
  for (const auto& conn : connections) Close(conn, "router stopping");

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
    connections_.insert(conn);
    Log("connection %d from %s", conn->id, conn->peer.c_str());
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
                Printable(discarded).c_str());
          }
          if (!got) break;
          ++conn->packagesIn;
          HandleFrame(conn, payload);
          if (conn->closed) break;
        }
        Flush();
        conn->reading = false;
        if (conn->closed || stopped_) return;
        // A held connection is read again when the last target holding it
        // catches up or closes (Release).
        if (conn->holds == 0) Read(conn);
      });
}

std::string Router::Label(const ConnectionPtr& conn) const {
  std::string label = "connection " + std::to_string(conn->id);
  if (!conn->name.empty()) label += " [" + conn->name + "]";
  return label;
}

void Router::HandleFrame(const ConnectionPtr& conn, const std::string& payload) {
  // Most frames are routed on a scan of their text; the JSON tree is built
  // only for the Platform's own packages, registrations, and whatever the
  // scan is unsure of.
  TavrinBoard::wire::RouteFields fields;
  Json::Value package;
  if (!TavrinBoard::wire::ScanRouteFields(payload, &fields) || fields.receiver == "Platform" ||
      fields.reqType == "RegTrace") {
    if (!TavrinBoard::wire::ParseJson(payload, &package, nullptr) || !package.isObject()) {
      Log("%s: payload is not a JSON object, dropped (%lu bytes): %s", Label(conn).c_str(),
          static_cast<unsigned long>(payload.size()), Printable(payload).c_str());
      return;
    }
    fields.sender = StringMember(package, "Sender");
    fields.receiver = StringMember(package, "Receiver");
    fields.reqType = StringMember(package, "ReqType");
    fields.msgType = StringMember(package, "MsgType");
    fields.sequence = StringMember(package, "Sequence");
  }

  const std::string& sender = fields.sender;
  const std::string& reqType = fields.reqType;
  if (reqType == "RegTrace" && !sender.empty()) {
    Register(conn, sender);
  } else if (conn->name.empty()) {
    Log("%s: package before registration, dropped: %s", Label(conn).c_str(),
        Printable(payload).c_str());
    return;
  }

  const std::string& receiver = fields.receiver;
  const FramePtr frame = std::make_shared<const std::string>(MakeFrame(payload));

  std::set<ConnectionPtr> targets;
  if (receiver.empty()) {
    // Nobody is named: not a broadcast ("All" is), but a package lost.
    Log("%s: package names no Receiver, dropped: %s", Label(conn).c_str(),
        Printable(payload).c_str());
    Deliver(conn, targets, frame);  // the monitors still see it
    return;
  }
  if (receiver == "Platform") {
    Deliver(conn, targets, frame);  // to the monitors
    AnswerPlatform(conn, package);  // a Platform package was read in full above
    return;
  }
  if (receiver == "All") {
    for (const auto& entry : names_) {
      if (entry.second != conn) targets.insert(entry.second);
    }
  } else {
    auto it = names_.find(receiver);
    if (it == names_.end()) {
      Log("%s: no connection named [%s], package dropped: %s", Label(conn).c_str(),
          receiver.c_str(), Printable(payload).c_str());
      Deliver(conn, targets, frame);  // the monitors still see it
      return;
    }
    targets.insert(it->second);
  }
  if (!options_.quiet) {
    Log("route %s/%s %s -> %s seq=%s to %lu connection(s)", fields.msgType.c_str(),
        reqType.c_str(), sender.c_str(), receiver.c_str(), fields.sequence.c_str(),
        static_cast<unsigned long>(targets.size()));
  }
  Deliver(conn, std::move(targets), frame);
}

void Router::Register(const ConnectionPtr& conn, const std::string& name) {
  if (conn->name == name) {
    Log("%s registered again", Label(conn).c_str());
    return;
  }
  std::string given;  // a name this connection gives up by renaming itself
  if (!conn->name.empty()) {
    auto own = names_.find(conn->name);
    if (own != names_.end() && own->second == conn) {
      given = conn->name;
      names_.erase(own);
    }
  }
  auto it = names_.find(name);
  if (it != names_.end() && it->second != conn) {
    const ConnectionPtr old = it->second;
    Log("connection %d takes over [%s] from connection %d", conn->id, name.c_str(), old->id);
    old->name.clear();
    old->lostName = name;
    auto& list = earlier_[name];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::weak_ptr<Connection>& w) {
                                const auto c = w.lock();
                                return !c || c->closed;
                              }),
               list.end());
    list.push_back(old);
  }
  conn->name = name;
  conn->lostName.clear();
  conn->since = std::chrono::system_clock::now();
  names_[name] = conn;
  Log("connection %d registered as [%s]", conn->id, name.c_str());
  if (!given.empty()) GiveBack(given);
}

void Router::GiveBack(const std::string& name) {
  if (stopped_ || names_.count(name) != 0) return;
  auto it = earlier_.find(name);
  if (it == earlier_.end()) return;
  auto& list = it->second;
  while (!list.empty()) {
    const ConnectionPtr c = list.back().lock();
    list.pop_back();
    // Only a connection still waiting without a name, for this one.
    if (c && !c->closed && c->name.empty() && c->lostName == name) {
      c->name = name;
      c->lostName.clear();
      c->since = std::chrono::system_clock::now();
      names_[name] = c;
      Log("connection %d gets [%s] back", c->id, name.c_str());
      break;
    }
  }
  if (list.empty()) earlier_.erase(it);
}

namespace {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of a time in microseconds since the epoch (UTC,
// proleptic Gregorian calendar), computed without the C library's time zone.
std::string UtcText(int64_t us) {
  int64_t seconds = us / 1000000;
  int64_t ms = (us % 1000000) / 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60),
                static_cast<int>(ms));
  return text;
}

}  // namespace

Json::Value Router::ConnectionList(const ConnectionPtr& asking) const {
  Json::Value list(Json::arrayValue);
  for (const auto& entry : names_) {
    const ConnectionPtr& c = entry.second;
    if (c == asking) continue;
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           c->since.time_since_epoch())
                           .count();
    Json::Value item(Json::objectValue);
    item["Name"] = entry.first;
    item["Connection"] = c->id;
    item["Peer"] = c->peer;
    item["Since"] = UtcText(us);
    item["SinceUs"] = Json::Int64(us);
    item["PackagesIn"] = Json::UInt64(c->packagesIn);
    item["PackagesOut"] = Json::UInt64(c->packagesOut);
    list.append(std::move(item));
  }
  return list;
}

void Router::AnswerPlatform(const ConnectionPtr& conn, const Json::Value& package) {
  const std::string reqType = StringMember(package, "ReqType");
  const std::string msgType = StringMember(package, "MsgType");
  if (reqType == "Ability") {
    Log("capability call: %s", CompactJson(package).c_str());
  } else if (reqType != "RegTrace" && !options_.quiet) {
    Log("%s: %s/%s to Platform: %s", Label(conn).c_str(), msgType.c_str(), reqType.c_str(),
        CompactJson(package).c_str());
  }
  if (msgType != "Request" || !Flag(package, "NeedResponse")) return;

  Json::Value response = package;
  TavrinBoard::wire::MakeResponseOf(response, StringMember(package, "Sender"), "Platform");
  response["Result"] = "Success";
  const Json::Value& parameter = TavrinBoard::wire::Member(package, "Parameter");
  if (reqType == "Query" && parameter.isObject() && parameter.isMember("Connections")) {
    response["Parameter"]["Connections"] = ConnectionList(conn);
  }
  const FramePtr frame = std::make_shared<const std::string>(MakeFrame(CompactJson(response)));
  if (!options_.quiet) {
    Log("answer %s Platform -> %s seq=%s Success", reqType.c_str(),
        response["Receiver"].asString().c_str(), StringMember(package, "Sequence").c_str());
  }
  Send(conn, conn, frame);
  std::set<ConnectionPtr> none;
  Deliver(conn, none, frame);  // the monitors see the answer too
}

void Router::Deliver(const ConnectionPtr& from, std::set<ConnectionPtr> targets,
                     const FramePtr& frame) {
  for (const auto& entry : names_) {
    if (entry.second != from && entry.first.compare(0, 7, "Monitor") == 0) {
      targets.insert(entry.second);
    }
  }
  for (const auto& target : targets) Send(from, target, frame);
}

void Router::Send(const ConnectionPtr& from, const ConnectionPtr& conn, const FramePtr& frame) {
  if (conn->closed) return;
  conn->out.push_back(frame);
  conn->outBytes += frame->size();
  ++conn->packagesOut;
  if (!conn->behind && conn->outBytes > options_.highWater) {
    conn->behind = true;
    conn->lastDrain = std::chrono::steady_clock::now();
    Log("%s is behind (%lu bytes unsent): its senders wait", Label(conn).c_str(),
        static_cast<unsigned long>(conn->outBytes));
    WatchStall(conn);
  }
  if (conn->behind && from && !from->closed) {
    // The sender is read again once this target has caught up or is closed.
    const bool already = std::any_of(conn->held.begin(), conn->held.end(),
                                     [&](const std::weak_ptr<Connection>& w) {
                                       return w.lock() == from;
                                     });
    if (!already) {
      conn->held.push_back(from);
      ++from->holds;
    }
  }
  if (conn->writing) return;
  if (batching_) {
    if (conn->out.size() == 1) toFlush_.push_back(conn);  // first frame since the last write
    return;
  }
  Write(conn);
}

void Router::Flush() {
  batching_ = false;
  std::vector<ConnectionPtr> targets;
  targets.swap(toFlush_);
  for (const auto& target : targets) {
    if (!target->closed && !target->writing && !target->out.empty()) Write(target);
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
    const size_t count = std::min<size_t>(conn->out.size(), kMaxGather);
    buffers.clear();
    buffers.push_back(asio::buffer(*conn->out.front()) + conn->frontSent);
    for (size_t i = 1; i < count; ++i) buffers.push_back(asio::buffer(*conn->out[i]));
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
    if (conn->out.empty()) {
      conn->writing = false;
      return;
    }
  }
  conn->socket.async_write_some(buffers, [this, conn](const asio::error_code& ec, size_t n) {
    if (conn->closed) return;
    if (ec) {
      Close(conn, "send failed: " + ec.message());
      return;
    }
    Drained(conn, n);
    if (conn->closed) return;
    if (conn->out.empty()) {
      conn->writing = false;
    } else {
      Write(conn);
    }
  });
}

void Router::Drained(const ConnectionPtr& conn, size_t bytes) {
  conn->outBytes -= std::min(bytes, conn->outBytes);
  while (bytes > 0 && !conn->out.empty()) {
    const size_t rest = conn->out.front()->size() - conn->frontSent;
    if (bytes < rest) {
      conn->frontSent += bytes;
      break;
    }
    bytes -= rest;
    conn->frontSent = 0;
    conn->out.pop_front();
  }
  conn->lastDrain = std::chrono::steady_clock::now();
  if (conn->behind && conn->outBytes <= options_.highWater / 2) {
    conn->behind = false;
    asio::error_code ec;
    conn->stallTimer.cancel(ec);
    Log("%s caught up", Label(conn).c_str());
    Release(conn);
  }
}

void Router::WatchStall(const ConnectionPtr& conn) {
  const auto idle = std::chrono::steady_clock::now() - conn->lastDrain;
  const auto left = options_.stall > idle ? options_.stall - idle
                                          : std::chrono::steady_clock::duration::zero();
  conn->stallTimer.expires_after(left);
  conn->stallTimer.async_wait([this, conn](const asio::error_code& ec) {
    if (ec || conn->closed || !conn->behind) return;
    if (std::chrono::steady_clock::now() - conn->lastDrain >= options_.stall) {
      Close(conn,
            "drains nothing for " + std::to_string(options_.stall.count()) + " ms (" +
                std::to_string(conn->outBytes) + " bytes unsent)",
            true);
      return;
    }
    WatchStall(conn);
  });
}

void Router::Release(const ConnectionPtr& conn) {
  std::vector<std::weak_ptr<Connection>> held;
  held.swap(conn->held);
  for (const auto& w : held) {
    const ConnectionPtr sender = w.lock();
    if (!sender || sender->closed) continue;
    if (--sender->holds > 0) continue;
    // While it was held its own sends waited on the router, and a receiver
    // that waits for room to answer may have stopped reading meanwhile: its
    // stall time starts again from here.
    sender->lastDrain = std::chrono::steady_clock::now();
    if (!sender->reading && !stopped_) Read(sender);
  }
}

void Router::Close(const ConnectionPtr& conn, const std::string& reason, bool abort) {
  if (conn->closed) return;
  conn->closed = true;
  asio::error_code ec;
  conn->stallTimer.cancel(ec);
  if (abort) {
    // Its unsent bytes are dropped anyway: reset the connection, so a peer
    // blocked in a send learns at once that it is gone.
    conn->socket.set_option(asio::socket_base::linger(true, 0), ec);
  } else {
    conn->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }
  conn->socket.cancel(ec);  // the operations under way end before the socket does
  conn->socket.close(ec);
  std::string freed;
  if (!conn->name.empty()) {
    auto it = names_.find(conn->name);
    if (it != names_.end() && it->second == conn) {
      names_.erase(it);
      freed = conn->name;
    }
  }
  connections_.erase(conn);
  Log("%s closed: %s", Label(conn).c_str(), reason.c_str());
  conn->out.clear();
  conn->outBytes = 0;
  conn->behind = false;
  Release(conn);
  if (!freed.empty()) GiveBack(freed);
}

}  // namespace dorrit_tools
