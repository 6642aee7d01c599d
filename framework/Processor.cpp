// The request processor: the transfer thread routes what the channel
// receives, the processing thread answers the requests one at a time.
//
// The queue event is an auto-reset event built from queueEvent_ and
// queueSignalled_ under queueLock_: EnqueueRequest and StopProcessor set it,
// the processing thread's wait consumes it. The processing thread also
// clears it whenever it finds the queue non-empty, since it is about to take
// those requests anyway; so a request that arrives while a hook runs does not
// leave a stale signal behind that would later wake the thread on an empty
// queue (a spurious warning and a 3 ms pause on the path of the next request).
#include "framework/Processor.h"

#include "logging/Log.h"
#include "wire/Frame.h"
#include "wire/Protocol.h"

#include <chrono>
#include <exception>

namespace TavrinBoard {

namespace {

// Null, or an object or array without members.
bool IsEmptyValue(const Json::Value& value) {
  return value.isNull() || ((value.isObject() || value.isArray()) && value.size() == 0);
}

}  // namespace

Processor::Processor() = default;

Processor::~Processor() {
  StopProcessor();
  {
    std::lock_guard<os::Mutex> lock(queueLock_);
    queue_.clear();
  }
  std::lock_guard<std::mutex> lock(requestsLock_);
  requests_.clear();
}

void Processor::OnEvent(const Package&, const Parameter&, Parameter*) {}
void Processor::OnQuery(const Package&, const Parameter&, Parameter*) {}
void Processor::OnAbility(const Package&, const Parameter&, Parameter*) {}

void Processor::StartProcessor(const TransChannelPtr& channel) {
  LOG_TRACE_SCOPE();
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    if (!channel_) channel_ = channel;
  }
  if (!transferThread_.joinable()) {
    transferThread_ = std::thread(&Processor::TransferThread, this, channel);
  }
  if (!processingThread_.joinable()) {
    processingThread_ = std::thread(&Processor::ProcessingThread, this, channel);
  }
}

void Processor::StopProcessor() {
  LOG_TRACE_SCOPE();
  stop_.store(true);
  {
    std::lock_guard<os::Mutex> lock(queueLock_);
    queueSignalled_ = true;
  }
  queueEvent_.notify_all();
  WakeTransfer();

  const std::thread::id self = std::this_thread::get_id();
  for (std::thread* t : {&transferThread_, &processingThread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == self) {
      // Joining itself would never return; the owner joins it later.
      LOG_ERROR("StopProcessor() called on a processor thread.");
      continue;
    }
    t->join();
  }
  // The threads are gone: the channel is not ours to keep any longer.
  std::lock_guard<std::mutex> lock(channelLock_);
  channel_.reset();
}

void Processor::WakeTransfer() {
  TransChannelPtr channel;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel = channel_;
  }
  if (channel) channel->Wake();
}

void Processor::TransferThread(TransChannelPtr channel) {
  LOG_TRACE_SCOPE();
  while (!stop_.load()) {
    try {
      // Idle, nothing can time out: the wait needs no limit (a new session
      // and the stop wake it).
      const int wait = OutstandingRequests() > 0 ? TransChannel::kRecvWaitMs
                                                 : TransChannel::kNoLimit;
      Package package = channel->RecvWithin(wait);
      if (stop_.load()) break;
      if (package.Empty()) {
        CheckTimeouts();
        continue;
      }

      const std::string receiver = package.Receiver();
      if (receiver != "All" && receiver != name_) {
        LOG_WARN("Request receiver is not equal to [%s] or [%s], ignore the package",
                 name_.c_str(), "All");
        continue;
      }

      const std::string msgType = package.MsgType();
      if (msgType == "Response") {
        std::shared_ptr<Session> session = TakeRequest(package.Sequence());
        if (session) {
          session->SetResponse(package);
          session->ProcessResponse();
        } else {
          LOG_ERROR("The response package session was not found.");
        }
      } else if (msgType == "Request") {
        if (stop_.load()) break;
        EnqueueRequest(package);
      } else {
        LOG_WARN("unknown package type [%s]", msgType.c_str());
      }

      if (stop_.load()) break;
      CheckTimeouts();
    } catch (const std::exception& e) {
      // A package or a callback that cannot be handled must not end the thread.
      LOG_ERROR("Catch unknown exception.");
      LOG_DEBUG("Exception: %s", e.what());
    } catch (...) {
      LOG_ERROR("Catch unknown exception.");
    }
  }
}

void Processor::ProcessingThread(TransChannelPtr channel) {
  LOG_TRACE_SCOPE();
  // Answers held while more queries are queued behind them go out together
  // in one write: at most kMaxHeldAnswers, and never past a request that may
  // wait (anything but a query) or an empty queue.
  constexpr size_t kMaxHeldAnswers = 32;
  std::vector<Package> heldAnswers;
  std::string heldFrames;
  auto sendHeld = [&] {
    if (heldAnswers.empty()) return;
    channel->SendFrames(heldAnswers, heldFrames);
    heldAnswers.clear();
    heldFrames.clear();
  };
  for (;;) {
    try {
      if (!heldAnswers.empty() && (heldAnswers.size() >= kMaxHeldAnswers || !QueryQueuedNext())) {
        sendHeld();
      }
      // Wait for work: the queue length first, the event only when it is empty.
      if (stop_.load()) break;
      {
        std::unique_lock<os::Mutex> lock(queueLock_);
        if (!queue_.empty()) {
          queueSignalled_ = false;  // the requests that set it are taken now
        } else {
          if (!queueEvent_.wait_for(lock, std::chrono::milliseconds(1000),
                                    [this] { return queueSignalled_; })) {
            continue;
          }
          queueSignalled_ = false;  // auto-reset
        }
      }
      if (stop_.load()) break;

      Package request = DequeueRequest();
      if (request.Empty()) {
        LOG_WARN("No request information in the request queue");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        continue;
      }

      Package response = request.Clone();
      wire::MakeResponseOf(response.Root(), request.Sender(), request.Receiver());

      LOG_INFO("Request: %s", LogText(request.ToString()).c_str());

      if (!ProcessingFun(request, response, request.ReqType())) break;

      if (request.NeedResponse()) {
        if (stop_.load()) break;
        // One text for the log line and the frame.
        const std::string text = response.ToString();
        LOG_INFO("Response: %s", LogText(text).c_str());
        heldFrames += wire::MakeFrame(text);
        heldAnswers.push_back(std::move(response));
      }
    } catch (const std::exception& e) {
      LOG_ERROR("Catch unknown exception.");
      LOG_DEBUG("Exception: %s", e.what());
    } catch (...) {
      LOG_ERROR("Catch unknown exception.");
    }
  }
  sendHeld();
}

bool Processor::ProcessingFun(const Package& request, Package& response,
                              const std::string& reqType) {
  LOG_TRACE_SCOPE();
  // Calls hook with a result when a response is wanted, and fills the response.
  auto dispatch = [&](void (Processor::*hook)(const Package&, const Parameter&, Parameter*),
                      const Parameter& parameter) {
    if (request.NeedResponse()) {
      Parameter result;
      (this->*hook)(request, parameter, &result);
      response.Set("Result", std::string("Success"));
      response.SetParameter(result);
    } else {
      (this->*hook)(request, parameter, nullptr);
    }
  };

  if (reqType == "Ability") {
    if (stop_.load()) return TRACE_BOOL(false);
    Parameter parameter = request.GetParameter();
    // Throws a JSON type error when the Parameter or its "Actions" is not an
    // object; the processing thread reports it and drops the request.
    Json::Value entry = parameter.Root()["Actions"][name_];
    if (IsEmptyValue(entry)) {
      response.Set("Result", std::string("Failure"));
      response.Set("ErrCode", std::string("999"));
      response.Set("ErrMsg", "Action [" + name_ + "] is not defined");
    } else {
      dispatch(&Processor::OnAbility, Parameter(std::move(entry)));
    }
  } else if (reqType == "Query") {
    Parameter result;
    OnQuery(request, request.GetParameter(), &result);
    response.Set("Result", std::string("Success"));
    response.SetParameter(result);
  } else if (reqType == "Event") {
    dispatch(&Processor::OnEvent, request.GetParameter());
  } else {
    response.Set("Result", std::string("Failure"));
    response.Set("ErrCode", std::string("999"));
    response.Set("ErrMsg", std::string("Request type error."));
  }
  return TRACE_BOOL(true);
}

bool Processor::PushRequest(const std::shared_ptr<Session>& session) {
  LOG_TRACE_SCOPE();
  {
    std::lock_guard<std::mutex> lock(requestsLock_);
    if (requests_.size() >= requestBound_) {
      LOG_INFO("Request vector is full [%d].", static_cast<int>(requests_.size()));
      return TRACE_BOOL(false);
    }
    requests_.push_back(session);
  }
  WakeTransfer();  // its wait may have no limit: the sweep must see this one
  return TRACE_BOOL(true);
}

void Processor::PopupLastRequest() {
  LOG_TRACE_SCOPE();
  std::lock_guard<std::mutex> lock(requestsLock_);
  if (!requests_.empty()) requests_.pop_back();
}

std::shared_ptr<Session> Processor::TakeRequest(const std::string& sequence) {
  std::lock_guard<std::mutex> lock(requestsLock_);
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    if ((*it)->Sequence() == sequence) {
      std::shared_ptr<Session> session = *it;
      requests_.erase(it);
      return session;
    }
  }
  return nullptr;
}

void Processor::CheckTimeouts() {
  std::lock_guard<std::mutex> lock(requestsLock_);
  for (;;) {
    const uint64_t now = TickCount64();
    auto it = requests_.begin();
    for (; it != requests_.end(); ++it) {
      const int64_t elapsed = static_cast<int64_t>(now - (*it)->StartTime());
      if (elapsed > static_cast<int64_t>((*it)->TimeoutSeconds()) * 1000) break;
    }
    if (it == requests_.end()) return;

    std::shared_ptr<Session> session = *it;
    // Read the request's fields from the copy: the creating thread may still
    // be reading the original.
    Package response = session->Request().Clone();
    wire::MakeResponseOf(response.Root(), response.Sender(), response.Receiver());
    response.Set("Result", std::string("Failure"));
    response.Set("ErrCode", std::string("998"));
    response.Set("ErrMsg", std::string("Response timeout."));

    session->SetResponse(response);
    try {
      session->ProcessResponse();
    } catch (...) {
      // A failing callback must not leave the session behind to fire again.
      requests_.erase(it);
      throw;
    }
    requests_.erase(it);
  }
}

void Processor::EnqueueRequest(const Package& package) {
  {
    std::lock_guard<os::Mutex> lock(queueLock_);
    queue_.push_back(package);
    queueSignalled_ = true;
  }
  queueEvent_.notify_one();
}

bool Processor::QueryQueuedNext() {
  std::lock_guard<os::Mutex> lock(queueLock_);
  return !queue_.empty() && queue_.front().ReqType() == "Query";
}

Package Processor::DequeueRequest() {
  std::lock_guard<os::Mutex> lock(queueLock_);
  if (queue_.empty()) return Package();
  Package package = queue_.front();
  queue_.pop_front();
  return package;
}

std::string Processor::CreateRegisterPkg(const char* name) {
  LOG_TRACE_SCOPE();
  const std::string sender = name ? std::string(name) : name_;
  Package package;
  package.Root() = wire::MakeRegistration(sender);
  TRACE_END("%s", package.ToString().c_str());
  return package.ToPacket();
}

size_t Processor::OutstandingRequests() const {
  std::lock_guard<std::mutex> lock(requestsLock_);
  return requests_.size();
}

}  // namespace TavrinBoard
