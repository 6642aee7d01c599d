// A bare bus client for tests: one loopback TCP connection with its own
// I/O thread, which sends raw bytes or frames and collects the frames it
// receives (parsed as JSON) for the test to wait on.
#pragma once

#include "tools/common/FrameReader.h"

#include <asio.hpp>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorrit_test {

class RawClient {
 public:
  RawClient();
  ~RawClient();  // closes the connection and joins the I/O thread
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
  std::vector<Json::Value> Received() const;
  // Waits for a received frame for which match is true; returns it in *out.
  bool WaitFor(const std::function<bool(const Json::Value&)>& match, Json::Value* out = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for a frame whose Sequence is sequence.
  bool WaitSequence(const std::string& sequence, Json::Value* out = nullptr,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Number of received frames whose Sequence is sequence.
  int CountSequence(const std::string& sequence) const;
  // True once the peer closed the connection.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void Read();
  void Write();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::ip::tcp::socket socket_;
  std::thread thread_;
  char buffer_[8192];
  dorrit_tools::FrameReader reader_;
  std::deque<std::string> out_;  // I/O thread only

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Json::Value> received_;
  bool closed_ = false;
};

// A compact request package.
Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const std::string& sequence,
                        bool needResponse = false);
std::string CompactJson(const Json::Value& value);

}  // namespace dorrit_test
