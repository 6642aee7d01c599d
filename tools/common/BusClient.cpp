#include "tools/common/BusClient.h"

#include "os/File.h"
#include "os/Path.h"
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

#include <thread>

namespace dorrit_bus {

using TavrinBoard::wire::CompactJson;
using TavrinBoard::wire::MakeFrame;
using TavrinBoard::wire::MakeRegistration;
using TavrinBoard::wire::ParseJson;
using TavrinBoard::wire::Text;

// The cap is a little over three years; a negative value gives a deadline that has already passed.
Clock::time_point After(double seconds) {
  if (seconds > 1e8) seconds = 1e8;  // "forever" without overflowing the clock
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

namespace {

// Why an address file gives no router address, naming the file.
std::string AddressFileProblem(const std::string& path, const std::string& word) {
  const std::string& shown = path;  // the user's own text
  if (!word.empty())
    return shown + " holds no router address (\"" + TavrinBoard::wire::Printable(word, 64) +
           "\"; a router writes tcp://127.0.0.1:PORT)";
  std::string content;
  switch (TavrinBoard::os::ReadRegularFile(path, 4096, &content, nullptr)) {
    case TavrinBoard::os::FileRead::kMissing:
      if (TavrinBoard::os::PathExists(path)) return shown + ": not a file";
      return shown + ": no such file (a router writes it: dorrit-router --address-file FILE)";
    case TavrinBoard::os::FileRead::kTooLarge:
      return shown + " is too large for an address file";
    case TavrinBoard::os::FileRead::kFailed:
      return "cannot read " + shown;
    case TavrinBoard::os::FileRead::kOk:
      break;
  }
  return shown + " is empty: no router address (yet)";
}

}  // namespace

// The work guard keeps the context from running out of work, so RunUntil can block to its deadline
// even with no read pending.
BusClient::BusClient() : work_(asio::make_work_guard(io_)) {}

BusClient::~BusClient() {
  CloseAll();
  work_.reset();
  // Let the aborted reads finish while their links still exist.
  io_.restart();
  io_.poll();
}

bool BusClient::Resolve(const std::string& address, Clock::time_point deadline,
                        std::string* error) {
  Address a = ParseAddress(address);
  if (a.kind == AddressKind::Invalid) {
    *error = "not a router address: \"" + address + "\": " + AddressHint(address);
    return false;
  }
  from_.clear();
  if (a.kind == AddressKind::File) {
    // The router may still be starting: read the file again until it holds an address.
    const std::string path = a.path;
    for (;;) {
      const std::string word = ReadAddressFile(path);
      a = ParseAddress(word);
      if (a.kind == AddressKind::Tcp) break;
      if (Clock::now() >= deadline) {
        *error = AddressFileProblem(path, word);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    from_ = " (from " + path + ")";
  }
  asio::error_code ec;
  const asio::ip::address host = asio::ip::make_address(a.host, ec);
  if (ec) {
    *error = "not a router host: " + a.host;
    return false;
  }
  endpoint_ = asio::ip::tcp::endpoint(host, a.port);
  endpointText_ = "tcp://" + a.host + ":" + std::to_string(a.port);
  return true;
}

Link* BusClient::Connect(const std::string& name, Clock::time_point deadline,
                         std::string* error) {
  Link* link = Open(name, deadline, error);
  // On failure the link stays in links_, already marked lost by SendRaw.
  if (link && !Send(link, MakeRegistration(name), error)) return nullptr;
  return link;
}

Link* BusClient::Open(const std::string& name, Clock::time_point deadline, std::string* error) {
  std::unique_ptr<Link> link(new Link(io_, name));
  Link* raw = link.get();
  bool done = false;
  asio::error_code result;
  raw->socket_.async_connect(endpoint_, [&](const asio::error_code& ec) {
    result = ec;
    done = true;
  });
  if (!RunUntil([&] { return done; }, deadline)) {
    asio::error_code ignored;
    raw->socket_.close(ignored);
    RunUntil([&] { return done; }, After(5));
    *error = "no router at " + endpointText_ + from_ + ": connection timed out";
    return nullptr;
  }
  if (result) {
    *error = "no router at " + endpointText_ + from_ + ": " + result.message();
    return nullptr;
  }
  asio::error_code ignored;
  raw->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
  raw->open_ = true;
  links_.push_back(std::move(link));
  StartRead(raw);
  return raw;
}

bool BusClient::Send(Link* link, const Json::Value& package, std::string* error) {
  return SendRaw(link, MakeFrame(CompactJson(package)), error);
}

bool BusClient::SendRaw(Link* link, const std::string& frame, std::string* error) {
  if (!link->open_) {
    if (error) *error = "connection to the router lost" + (link->error_.empty() ? "" : ": " + link->error_);
    return false;
  }
  asio::error_code ec;
  asio::write(link->socket_, asio::buffer(frame), ec);
  if (ec) {
    Lost(link, ec.message());
    if (error) *error = "cannot send to the router: " + ec.message();
    return false;
  }
  return true;
}

void BusClient::StartRead(Link* link) {
  link->socket_.async_read_some(
      asio::buffer(link->buffer_), [this, link](const asio::error_code& ec, size_t n) {
        if (ec) {
          Lost(link, ec == asio::error::eof ? "the router closed the connection" : ec.message());
          return;
        }
        link->reader_.Append(link->buffer_.data(), n);
        std::string payload, discarded;
        while (link->reader_.TakeFrame(payload, discarded)) {
          Json::Value package;
          std::string why;
          if (ParseJson(payload, &package, &why)) {
            // A router that refuses the name answers the registration
            // before it closes: that is why the link ends.
            if (Text(package, "MsgType") == "Response" && Text(package, "ReqType") == "RegTrace" &&
                Text(package, "Result") == "Failure")
              link->refusal_ = "the router refused the name: " + Text(package, "ErrMsg");
            link->inbox_.push_back(std::move(package));
          }
          else
            link->notes_.push_back("frame that is not JSON (" + why + "): " + payload.substr(0, 80));
        }
        if (!discarded.empty())
          link->notes_.push_back("discarded " + std::to_string(discarded.size()) + " bytes");
        if (link->open_) StartRead(link);
      });
}

void BusClient::Lost(Link* link, const std::string& why) {
  if (!link->open_) return;
  link->open_ = false;
  link->error_ = why;
  if (!link->refusal_.empty()) link->error_ = link->refusal_;
  link->reader_.TakeUnread();
  asio::error_code ignored;
  link->socket_.close(ignored);
}

bool BusClient::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    // Checked before the deadline, so a condition that already holds succeeds even when time is
    // up.
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    io_.run_one_until(deadline);
    // A stopped context returns at once without running handlers, which would turn this loop into
    // a busy spin.
    if (io_.stopped()) io_.restart();
  }
}

void BusClient::Poll() {
  io_.poll();
  if (io_.stopped()) io_.restart();
}

bool BusClient::WaitResponse(Link* link, const std::string& sequence, Clock::time_point deadline,
                             Json::Value* response, std::string* error) {
  bool found = false;
  // Searches the inbox before looking at the link state, so an answer received just before the
  // connection dropped is still returned. Packages that do not match stay queued in order.
  auto take = [&] {
    auto& inbox = link->inbox_;
    for (auto it = inbox.begin(); it != inbox.end(); ++it) {
      if (Text(*it, "MsgType") == "Response" && Text(*it, "Sequence") == sequence) {
        *response = std::move(*it);
        inbox.erase(it);
        found = true;
        return true;
      }
    }
    return !link->open_;
  };
  RunUntil(take, deadline);
  // RunUntil also returns true when the link closes, so only found tells an answer from a loss.
  if (found) return true;
  if (error)
    *error = link->open_ ? "no answer within the time-out" : "connection to the router lost: " + link->error_;
  return false;
}

void BusClient::Close(Link* link) {
  if (!link->open_) return;
  asio::error_code ignored;
  link->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  link->open_ = false;
  link->error_ = "closed";
  link->socket_.close(ignored);
}

void BusClient::CloseAll() {
  for (auto& link : links_) Close(link.get());
}

}  // namespace dorrit_bus
