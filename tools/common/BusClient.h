// The bus client of the tools and the test peers: connections to the router
// on one Asio I/O context driven by the calling thread. RunUntil runs the
// I/O until a condition holds or a deadline passes, so a caller waits for
// answers without threads. One thread uses a client and its links.
//
// A connection ("link") made by Connect is opened with its registration
// frame as the first bytes, like a plugin's, and is named after its Sender;
// Open makes one that sends nothing by itself. Received frames are parsed
// and queued on the link's inbox in arrival order.
#pragma once

#include "tools/common/BusAddress.h"
#include "wire/StringBuf.h"

#include <asio.hpp>
#include <json/json.h>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dorrit_bus {

using Clock = std::chrono::steady_clock;

class Link {
 public:
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return open_; }
  // Why the link closed ("" while open); "the router refused the name: ..."
  // when the router answered the registration with a Failure.
  const std::string& Error() const { return error_; }
  // Packages received and not yet taken, oldest first.
  std::deque<Json::Value>& Inbox() { return inbox_; }
  // Bytes or frames that were dropped (not frames, not JSON), for reporting.
  std::deque<std::string>& Notes() { return notes_; }

 private:
  friend class BusClient;
  Link(asio::io_context& io, std::string name) : name_(std::move(name)), socket_(io) {}
  std::string name_;
  asio::ip::tcp::socket socket_;
  TavrinBoard::StringBuf reader_;
  std::array<char, 16384> buffer_{};
  std::deque<Json::Value> inbox_;
  std::deque<std::string> notes_;
  bool open_ = false;
  std::string error_;
  std::string refusal_;  // the router's refusal of the registration, if any
};

class BusClient {
 public:
  BusClient();
  ~BusClient();
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  // Takes the router address: "tcp://HOST:PORT" or "sock://PATH", whose file
  // is read again every 100 ms until it holds a TCP address or the deadline
  // passes. False with a one-line reason.
  bool Resolve(const std::string& address, Clock::time_point deadline, std::string* error);

  // Connects a new link registered as `name` (registration frame first).
  // Null with a reason when the router refuses or does not accept in time.
  Link* Connect(const std::string& name, Clock::time_point deadline, std::string* error);

  // Connects a new link that sends nothing by itself (name is its label);
  // the caller registers it, or does not. Null with a reason on failure.
  Link* Open(const std::string& name, Clock::time_point deadline, std::string* error);

  // Writes one package as a frame; false when the link is closed or the write fails.
  bool Send(Link* link, const Json::Value& package, std::string* error);
  // Writes bytes exactly as given; false as Send.
  bool SendRaw(Link* link, const std::string& bytes, std::string* error);

  // Runs the I/O until done() holds (checked first and after every
  // completion) or the deadline passes; true when done() held.
  bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Runs whatever I/O is ready, without waiting.
  void Poll();

  // Waits for the response with this Sequence on the link and takes it out
  // of the inbox. False on the deadline or when the link closes.
  bool WaitResponse(Link* link, const std::string& sequence, Clock::time_point deadline,
                    Json::Value* response, std::string* error);

  // Closes the link (gracefully: sent bytes are delivered first).
  void Close(Link* link);
  // Closes every link.
  void CloseAll();

  asio::io_context& Io() { return io_; }
  const std::string& Endpoint() const { return endpointText_; }

 private:
  void StartRead(Link* link);
  void Lost(Link* link, const std::string& why);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::endpoint endpoint_;
  std::string endpointText_;
  std::string from_;  // " (from FILE)" when the address came from an address file
  std::vector<std::unique_ptr<Link>> links_;
};

// A deadline `seconds` from now.
Clock::time_point After(double seconds);

}  // namespace dorrit_bus
