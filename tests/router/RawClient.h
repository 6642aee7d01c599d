// A bare bus client for tests over the tools' bus client: one loopback TCP
// connection that sends raw bytes or frames and keeps every frame it
// receives (parsed as JSON) for the test to wait on. Nothing is sent by
// itself: the test registers, or does not. The I/O runs inside the waits and
// the reads; one thread at a time uses a client.
#pragma once

#include "tools/common/BusClient.h"
#include "wire/Json.h"

#include <json/json.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace dorrit_test {

class RawClient {
 public:
  RawClient() = default;
  ~RawClient() = default;  // closes the connection
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to "tcp://host:port"; true when connected.
  bool Connect(const std::string& address);
  // Sends bytes exactly as given.
  void SendRaw(const std::string& bytes);
  // Sends the compact JSON of package as one frame.
  void SendPackage(const Json::Value& package);
  // Sends a registration frame for name (ReqType "RegTrace" to "Platform").
  void Register(const std::string& name, bool needResponse = false);
  // Closes the connection (further sends are dropped).
  void Close();

  // Frames received so far, in order.
  std::vector<Json::Value> Received();
  // Waits for a received frame for which match is true; returns it in *out.
  bool WaitFor(const std::function<bool(const Json::Value&)>& match, Json::Value* out = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a frame whose Sequence is sequence.
  bool WaitSequence(const std::string& sequence, Json::Value* out = nullptr,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Number of received frames whose Sequence is sequence.
  int CountSequence(const std::string& sequence);
  // True once the peer closed the connection.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Runs the I/O (receiving into the inbox) until done() holds, looked at
  // after every completion and at least every 100 ms (so it may wait on what
  // other threads see, such as the router's log); true then.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Takes the Sequences of the frames received so far out of the inbox, in
  // order (for long streams, where keeping every frame would cost).
  std::vector<std::string> TakeSequences();
  // Open as far as this end knows.
  bool IsOpen() const { return link_ && link_->IsOpen(); }

 private:
  dorrit_bus::BusClient client_;
  dorrit_bus::Link* link_ = nullptr;
};

// A request package with the given Sequence; Receiver kept as given (the
// empty text too).
Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const std::string& sequence,
                        bool needResponse = false);
using TavrinBoard::wire::CompactJson;

}  // namespace dorrit_test
