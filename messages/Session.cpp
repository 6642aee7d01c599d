#include "messages/Session.h"

#include "logging/Log.h"
#include "wire/Protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace TavrinBoard {

// The steady clock ignores wall-clock changes, so differences between two results are reliable,
// but a result is no time of day.
uint64_t TickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Session::Session(const std::string& sender, const Parameter& parameter, ResponseCallback callback)
    : callback_(std::move(callback)) {
  request_.Set("Sender", sender);
  request_.Set("MsgType", std::string("Request"));
  // The id is made from the sender given here; a later SetSender does not renew it.
  request_.Set("SessionId", wire::NewSessionId(sender));
  request_.Set("Sequence", wire::NewSequence());
  request_.SetParameter(parameter);
  startTime_ = TickCount64();
}

Session::~Session() = default;

void Session::SetSender(const char* text) { request_.Set("Sender", std::string(text ? text : "")); }

void Session::SetReceiver(const char* text) {
  request_.Set("Receiver", std::string(text && *text ? text : "All"));
}

void Session::SetNeedResponse(bool flag) { request_.Set("NeedResponse", flag); }
void Session::SetMsgType(const char* text) { request_.Set("MsgType", std::string(text ? text : "")); }
void Session::SetReqType(const char* text) { request_.Set("ReqType", std::string(text ? text : "")); }

void Session::SetTimeout(int32_t seconds) {
  timeout_ = seconds;
  // Zero makes Wait return false at once. With 4, Wait lasts up to 5000 ms.
  blocked_ = seconds != 0;
  request_.SetUInt("Timeout", static_cast<uint32_t>(seconds));
}

void Session::SetSessionId(const char* text) {
  request_.Set("SessionId", std::string(text ? text : ""));
}

void Session::SetResponse(const Package& package) {
  os::LockGuard<Lock> lock(mutex_);
  response_ = package;
}

Package Session::GetResponse() const {
  os::LockGuard<Lock> lock(mutex_);
  return response_;
}

void Session::Arm() {
  os::LockGuard<Lock> lock(mutex_);
  armed_ = true;
  signalled_ = false;
}

bool Session::Wait() {
  LOG_TRACE_SCOPE();
  if (!blocked_) {
    LOG_INFO("Session is not blocked.");
    return TRACE_BOOL(false);
  }
  // 1.25 times the time-out, in 64-bit milliseconds: a time-out up to
  // INT32_MAX seconds cannot wrap. A negative one waits not at all, and the
  // wait is capped at INT32_MAX milliseconds (about 24.8 days).
  const int64_t ms = std::min<int64_t>(std::max<int64_t>(int64_t{timeout_} * 1250, 0), INT32_MAX);
  os::UniqueLock<Lock> lock(mutex_);
  if (!armed_) signalled_ = false;  // not armed: only a response from now on counts
  waiting_ = true;
  LOG_INFO("Start wait response: Event: %08X | %d ms",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&cv_)), static_cast<int>(ms));
  bool got = cv_.wait_for(lock.Native(), std::chrono::milliseconds(ms),
                          [this]() REQUIRES(mutex_) { return signalled_ || cancelled_; });
  waiting_ = false;
  armed_ = false;
  if (got && !signalled_) {
    LOG_INFO("Waiting for response ended by the stop.");
    return TRACE_BOOL(false);
  }
  if (!got) {
    LOG_WARN("Waiting for response timeout.");
    return TRACE_BOOL(false);
  }
  signalled_ = false;
  return TRACE_BOOL(true);
}

void Session::Cancel() {
  {
    os::LockGuard<Lock> lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

void Session::ProcessResponse() {
  LOG_TRACE_SCOPE();
  {
    os::LockGuard<Lock> lock(mutex_);
    if (waiting_ || armed_) {
      LOG_DEBUG("Session is waitting.");
      LOG_DEBUG("Set event.");
      signalled_ = true;
      cv_.notify_all();
      return;
    }
  }
  LOG_DEBUG("Session is not waitting.");
  Package response = GetResponse();
  Parameter parameter = response.GetParameter();
  if (callback_) {
    LOG_INFO("Process Response: %s", LogText(response.ToString()).c_str());
    callback_(response, parameter);
  } else {
    LOG_WARN("Call back function was not set, response message drop: %s",
             LogText(response.ToString()).c_str());
  }
}

Event::Event(const std::string& sender, const Parameter& parameter, ResponseCallback callback)
    : Session(sender, parameter, std::move(callback)) {
  Session::SetReqType("Event");
}

Event::~Event() = default;

void Event::SetReceiver(const char* text) {
  // The null test must come first, since the comparison builds a std::string from text.
  if (text == nullptr || std::string(text) == "All") {
    Session::SetReceiver(text);
  } else {
    Session::SetReceiver((wire::kBusinessPrefix + std::string(text)).c_str());
  }
}

// No callback is passed on, so a response that finds nobody waiting or armed is logged and
// dropped.
Ability::Ability(const std::string& sender, const char* sessionId, const Parameter& parameter)
    : Session(sender, parameter, ResponseCallback()) {
  Session::SetReqType("Ability");
  // Null keeps the id generated by the base constructor.
  if (sessionId) SetSessionId(sessionId);
}

Ability::~Ability() = default;

}  // namespace TavrinBoard
