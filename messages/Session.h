// One outgoing request of this plugin with what is needed to receive its
// answer: the request, the response, a time-out, and either a blocking Wait
// or a callback. Event and Ability are the two kinds the plugin creates.
//
// Threads: the creating thread (usually the processing thread) sets the
// request up, arms the session and sends it, then may Wait. The processor
// delivers the answer (on the completion worker that received it), or a
// "998" time-out failure (on its time-out thread), through SetResponse and
// ProcessResponse. The session's own lock guards only the
// response and the wake-up state; no callback runs under it.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "os/ThreadSafety.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace TavrinBoard {

// Receives a response and its Parameter when no waiter took it. It runs on
// the thread that called ProcessResponse: the creating thread after its Wait,
// a completion worker (an answer) or the processor's time-out thread (the
// "998" failure), with no processor lock held. It must not block waiting for
// another answer: on a worker that answer could only come through the
// channel it is holding up. What it throws reaches the caller of
// ProcessResponse.
using ResponseCallback = std::function<void(const Package& response, const Parameter& parameter)>;

// Monotonic millisecond counter (the system's tick count).
uint64_t TickCount64();

class Session {
 public:
  Session(const std::string& sender, const Parameter& parameter, ResponseCallback callback);
  virtual ~Session();

  // The setters fill the request; creating thread, before it is sent.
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

  // The response; any thread (under the session's lock).
  void SetResponse(const Package& package);
  Package GetResponse() const;

  // Ready to be woken before the request goes out: after Arm(), a response
  // that arrives before Wait() begins is kept and Wait() returns true at once.
  // Call it before sending when the caller will Wait().
  void Arm();

  // Blocks the creating thread up to 1.25 x timeout; true when a response
  // (the answer, or the time-out failure) was delivered in time. False at
  // once, logged, for a session with time-out 0, and at once (or as soon as
  // it comes) on Cancel; else the session is disarmed when it returns.
  bool Wait();
  // Ends the current Wait and every later one with false: the processor's
  // stop. Any thread; never blocks beyond the session's lock.
  void Cancel();
  // Delivers the stored response: when the session is armed or a thread is
  // in Wait, wakes it and nothing else; otherwise runs the callback on the
  // calling thread (logged and dropped without one) after releasing the
  // session's lock. Called by the processor (a completion worker for an
  // answer, the time-out thread from CheckTimeouts, no processor lock held)
  // and by a creating thread after a successful Wait, to run the callback
  // itself.
  void ProcessResponse();

 private:
  uint64_t startTime_;
  int32_t timeout_ = 5;
  ResponseCallback callback_;
  Package request_;
  bool blocked_ = false;

  using Lock = os::Lockable<std::mutex>;
  mutable Lock mutex_;
  std::condition_variable cv_;
  Package response_ GUARDED_BY(mutex_);
  bool armed_ GUARDED_BY(mutex_) = false;      // a waiter will come (Arm or Wait)
  bool waiting_ GUARDED_BY(mutex_) = false;    // a thread is inside Wait
  bool signalled_ GUARDED_BY(mutex_) = false;  // the response was delivered to the waiter
  bool cancelled_ GUARDED_BY(mutex_) = false;  // Cancel was called: no Wait waits any more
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
