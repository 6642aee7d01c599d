// One outgoing request of this plugin with what is needed to receive its
// answer: the request, the response, a time-out, and either a blocking Wait
// or a callback. Event and Ability are the two kinds the plugin creates.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace TavrinBoard {

using ResponseCallback = std::function<void(const Package& response, const Parameter& parameter)>;

// Monotonic millisecond counter (the system's tick count).
uint64_t TickCount64();

class Session {
 public:
  Session(const std::string& sender, const Parameter& parameter, ResponseCallback callback);
  virtual ~Session();

  virtual void SetSender(const char* text);
  virtual void SetReceiver(const char* text);  // null or "" -> "All"
  virtual void SetNeedResponse(bool flag);
  virtual void SetMsgType(const char* text);
  virtual void SetReqType(const char* text);
  virtual void SetTimeout(int32_t seconds);  // blocked = (seconds != 0)
  void SetSessionId(const char* text);

  std::string Sequence() const { return request_.Sequence(); }
  std::string Receiver() const { return request_.Receiver(); }
  bool NeedResponse() const { return request_.NeedResponse(); }
  operator Package&() { return request_; }
  Package& Request() { return request_; }

  uint64_t StartTime() const { return startTime_; }
  int32_t TimeoutSeconds() const { return timeout_; }

  void SetResponse(const Package& package);
  Package GetResponse() const;

  // Ready to be woken before the request goes out: after Arm(), a response
  // that arrives before Wait() begins is kept and Wait() returns true at once.
  // Call it before sending when the caller will Wait().
  void Arm();

  // Blocks up to 1.25 x timeout; true when the response arrived in time.
  bool Wait();
  // Delivers a stored response: wakes the waiter, or runs the callback.
  void ProcessResponse();

 private:
  uint64_t startTime_;
  int32_t timeout_ = 5;
  ResponseCallback callback_;
  Package request_;
  Package response_;
  bool blocked_ = false;

  mutable std::mutex mutex_;  // guards the fields below and response_
  std::condition_variable cv_;
  bool armed_ = false;     // a waiter will come (Arm or Wait)
  bool waiting_ = false;   // a thread is inside Wait
  bool signalled_ = false; // the response was delivered to the waiter
};

class Event : public Session {
 public:
  Event(const std::string& sender, const Parameter& parameter, ResponseCallback callback);
  ~Event() override;
  // null or "All" -> "All"; anything else (also "") -> "Business_" + text.
  void SetReceiver(const char* text) override;
};

class Ability : public Session {
 public:
  // sessionId null keeps the generated one.
  Ability(const std::string& sender, const char* sessionId, const Parameter& parameter);
  ~Ability() override;
};

}  // namespace TavrinBoard
