#include "router/RawClient.h"

#include <atomic>
#include <future>

namespace dorrit_test {

std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value MakeRequest(const std::string& sender, const std::string& receiver,
                        const std::string& reqType, const std::string& sequence,
                        bool needResponse) {
  Json::Value p(Json::objectValue);
  p["Sender"] = sender;
  p["Receiver"] = receiver;
  p["MsgType"] = "Request";
  p["ReqType"] = reqType;
  p["Sequence"] = sequence;
  p["SessionId"] = sender + "100001";
  p["NeedResponse"] = needResponse;
  p["Timeout"] = 5u;
  return p;
}

RawClient::RawClient() : work_(asio::make_work_guard(io_)), socket_(io_) {
  thread_ = std::thread([this] { io_.run(); });
}

RawClient::~RawClient() {
  Close();
  work_.reset();
  thread_.join();
}

bool RawClient::Connect(const std::string& address) {
  const std::string scheme = "tcp://";
  const size_t colon = address.rfind(':');
  if (address.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos) return false;
  const std::string host = address.substr(scheme.size(), colon - scheme.size());
  const unsigned short port = static_cast<unsigned short>(std::stoi(address.substr(colon + 1)));

  std::promise<bool> done;
  auto result = done.get_future();
  asio::post(io_, [&] {
    asio::error_code ec;
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4(host, ec), port), ec);
    if (!ec) Read();
    done.set_value(!ec);
  });
  return result.get();
}

void RawClient::Read() {
  socket_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& ec, size_t n) {
    if (ec) {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      cv_.notify_all();
      return;
    }
    reader_.Append(buffer_, n);
    std::string payload;
    std::string discarded;
    while (reader_.Next(payload, discarded)) {
      Json::Value value;
      Json::CharReaderBuilder builder;
      std::string errors;
      std::unique_ptr<Json::CharReader> r(builder.newCharReader());
      if (!r->parse(payload.data(), payload.data() + payload.size(), &value, &errors)) {
        value = Json::Value(payload);  // kept as text, so a test can see it
      }
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(value);
      cv_.notify_all();
    }
    Read();
  });
}

void RawClient::SendRaw(const std::string& bytes) {
  asio::post(io_, [this, bytes] {
    if (!socket_.is_open()) return;
    out_.push_back(bytes);
    if (out_.size() == 1) Write();
  });
}

void RawClient::Write() {
  asio::async_write(socket_, asio::buffer(out_.front()), [this](const asio::error_code& ec, size_t) {
    if (ec) {
      out_.clear();
      return;
    }
    out_.pop_front();
    if (!out_.empty()) Write();
  });
}

void RawClient::SendPackage(const Json::Value& package) {
  SendRaw(dorrit_tools::MakeFrame(CompactJson(package)));
}

void RawClient::Register(const std::string& name, bool needResponse) {
  static std::atomic<int> counter{100001};
  Json::Value p = MakeRequest(name, "Platform", "RegTrace", "SEQ" + std::to_string(counter++));
  p.removeMember("NeedResponse");
  if (needResponse) p["NeedResponse"] = true;
  SendPackage(p);
}

void RawClient::Close() {
  std::promise<void> done;
  auto result = done.get_future();
  asio::post(io_, [&] {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    out_.clear();
    done.set_value();
  });
  result.wait();
}

std::vector<Json::Value> RawClient::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool RawClient::WaitFor(const std::function<bool(const Json::Value&)>& match, Json::Value* out,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const auto& v : received_) {
      if (match(v)) {
        if (out) *out = v;
        return true;
      }
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

bool RawClient::WaitSequence(const std::string& sequence, Json::Value* out,
                             std::chrono::milliseconds timeout) const {
  return WaitFor(
      [&](const Json::Value& v) { return v.isObject() && v.get("Sequence", "").asString() == sequence; },
      out, timeout);
}

int RawClient::CountSequence(const std::string& sequence) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& v : received_) {
    if (v.isObject() && v.get("Sequence", "").asString() == sequence) ++n;
  }
  return n;
}

bool RawClient::WaitClosed(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return closed_; });
}

}  // namespace dorrit_test
