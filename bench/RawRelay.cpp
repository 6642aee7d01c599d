// The floor of the bus topology for `make bench`: a relay and an echo peer
// with no framework, one Asio thread each, so the figures of dorrit-router
// and of the plugin can be read against what the same hops cost bare.
//
//   dorrit_bench_relay relay [--listen tcp://127.0.0.1:PORT]
//   dorrit_bench_relay echo --router tcp://127.0.0.1:PORT [--name NAME]
//
// relay: accepts connections, cuts the bus frames ("\n" LENGTH "\n" PAYLOAD)
//   by their header, names each connection after the "Sender" text of its
//   first frame and forwards every later frame, bytes unchanged, to the
//   connection named by its "Receiver" text. Those two values are found by a
//   text search of the compact JSON ("Sender":"..."), not by parsing it;
//   frames for unknown names are dropped. Frames waiting for one connection
//   go out in one write. The first output line is "listening on tcp://...",
//   as dorrit-router prints it; then "registered NAME" per connection.
// echo: registers as NAME (default Business_Echo) and answers every frame
//   that holds "NeedResponse":true by editing the text: Sender and Receiver
//   swapped, MsgType "Response", Result "Success" added. The answers cut
//   from one read go out in one write.
//
// Made for the benchmark's own clients: a malformed header closes the
// connection. SIGINT or SIGTERM stops either program.
#include "TextFrames.h"

#include <asio.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using dorrit_bench::Field;
using dorrit_bench::Frame;
using dorrit_bench::FrameCutter;

bool ParseTcp(const std::string& text, std::string* host, unsigned short* port) {
  const std::string scheme = "tcp://";
  const size_t colon = text.rfind(':');
  if (text.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos ||
      colon < scheme.size())
    return false;
  *host = text.substr(scheme.size(), colon - scheme.size());
  *port = static_cast<unsigned short>(std::atoi(text.c_str() + colon + 1));
  return true;
}

// A socket with a gathered write: bytes queued while a write is pending go
// out together in the next one.
struct Peer : std::enable_shared_from_this<Peer> {
  explicit Peer(asio::io_context& io) : socket(io) {}
  asio::ip::tcp::socket socket;
  FrameCutter cutter;
  std::array<char, 65536> buffer{};
  std::string name;
  std::string queued, writing;
  bool closed = false;

  void Queue(const std::string& bytes) {
    queued += bytes;
    if (writing.empty()) Flush();
  }
  void Flush() {
    if (closed || queued.empty()) return;
    writing.swap(queued);
    auto self = shared_from_this();
    asio::async_write(socket, asio::buffer(writing), [self](const asio::error_code& ec, size_t) {
      self->writing.clear();
      if (ec) {
        self->Close();
        return;
      }
      self->Flush();
    });
  }
  void Close() {
    if (closed) return;
    closed = true;
    asio::error_code ignored;
    socket.close(ignored);
  }
};
using PeerPtr = std::shared_ptr<Peer>;

class Relay {
 public:
  explicit Relay(asio::io_context& io) : io_(io), acceptor_(io) {}

  bool Start(const std::string& host, unsigned short port) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(host, ec), port);
    if (ec) return false;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      std::fprintf(stderr, "relay: cannot listen: %s\n", ec.message().c_str());
      return false;
    }
    const auto local = acceptor_.local_endpoint(ec);
    std::printf("listening on tcp://%s:%u\n", host.c_str(), static_cast<unsigned>(local.port()));
    std::fflush(stdout);
    Accept();
    return true;
  }

  void Stop() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    for (auto& p : peers_) p->Close();
    peers_.clear();
    names_.clear();
  }

 private:
  void Accept() {
    auto peer = std::make_shared<Peer>(io_);
    acceptor_.async_accept(peer->socket, [this, peer](const asio::error_code& ec) {
      if (ec) return;
      asio::error_code ignored;
      peer->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
      peers_.insert(peer);
      Read(peer);
      Accept();
    });
  }

  void Read(const PeerPtr& peer) {
    peer->socket.async_read_some(
        asio::buffer(peer->buffer), [this, peer](const asio::error_code& ec, size_t n) {
          if (ec || peer->closed) {
            Drop(peer);
            return;
          }
          peer->cutter.Append(peer->buffer.data(), n);
          std::string frame;
          size_t at = 0;
          int got;
          while ((got = peer->cutter.Next(&frame, &at)) == 1) {
            if (peer->name.empty()) {
              peer->name = Field(frame, at, "Sender");
              if (!peer->name.empty()) {
                names_[peer->name] = peer;
                std::printf("registered %s\n", peer->name.c_str());
                std::fflush(stdout);
              }
              continue;
            }
            auto it = names_.find(Field(frame, at, "Receiver"));
            if (it != names_.end() && it->second != peer) it->second->Queue(frame);
          }
          if (got < 0) {
            Drop(peer);
            return;
          }
          Read(peer);
        });
  }

  void Drop(const PeerPtr& peer) {
    auto it = names_.find(peer->name);
    if (it != names_.end() && it->second == peer) names_.erase(it);
    peer->Close();
    peers_.erase(peer);
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  std::set<PeerPtr> peers_;
  std::map<std::string, PeerPtr> names_;
};

class Echo {
 public:
  Echo(asio::io_context& io, std::string name)
      : io_(io), peer_(std::make_shared<Peer>(io)), name_(std::move(name)) {}

  bool Start(const std::string& host, unsigned short port) {
    asio::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4(host, ec), port);
    if (!ec) peer_->socket.connect(endpoint, ec);
    if (ec) {
      std::fprintf(stderr, "echo: cannot connect: %s\n", ec.message().c_str());
      return false;
    }
    asio::error_code ignored;
    peer_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    peer_->Queue(Frame("{\"MsgType\":\"Request\",\"Receiver\":\"Platform\",\"ReqType\":\"RegTrace\","
                       "\"Sender\":\"" + name_ + "\",\"SessionId\":\"" + name_ +
                       "100001\",\"Sequence\":\"SEQ100001\",\"Timeout\":5}"));
    std::printf("echo registered as %s\n", name_.c_str());
    std::fflush(stdout);
    Read();
    return true;
  }

  // Closes the connection and ends the run.
  void Stop() {
    peer_->Close();
    io_.stop();
  }

 private:
  void Read() {
    peer_->socket.async_read_some(
        asio::buffer(peer_->buffer), [this](const asio::error_code& ec, size_t n) {
          if (ec || peer_->closed) {
            Stop();
            return;
          }
          peer_->cutter.Append(peer_->buffer.data(), n);
          std::string frame, answers;
          size_t at = 0;
          int got;
          while ((got = peer_->cutter.Next(&frame, &at)) == 1)
            dorrit_bench::AnswerByText(frame, at, &answers);
          if (got < 0) {
            Stop();
            return;
          }
          if (!answers.empty()) peer_->Queue(answers);
          Read();
        });
  }

  asio::io_context& io_;
  PeerPtr peer_;
  std::string name_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: dorrit_bench_relay relay [--listen tcp://127.0.0.1:PORT]\n"
               "       dorrit_bench_relay echo --router tcp://127.0.0.1:PORT [--name NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  std::string address = mode == "relay" ? "tcp://127.0.0.1:0" : "";
  std::string name = "Business_Echo";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--listen" || option == "--router")
      address = argv[i + 1];
    else if (option == "--name")
      name = argv[i + 1];
    else
      return Usage();
  }
  std::string host;
  unsigned short port = 0;
  if (!ParseTcp(address, &host, &port)) return Usage();

  asio::io_context io;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  if (mode == "relay") {
    Relay relay(io);
    if (!relay.Start(host, port)) return 1;
    signals.async_wait([&](const asio::error_code&, int) { relay.Stop(); });
    io.run();
  } else if (mode == "echo") {
    Echo echo(io, name);
    if (!echo.Start(host, port)) return 1;
    signals.async_wait([&](const asio::error_code&, int) { echo.Stop(); });
    io.run();
  } else {
    return Usage();
  }
  return 0;
}
