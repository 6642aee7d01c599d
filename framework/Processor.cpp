// The request processor: the transfer step routes what the channel
// receives, on the worker that received it; the processing thread answers
// the requests one at a time; the time-out thread answers the sessions that
// got nothing in time.
#include "framework/Processor.h"

#include "logging/Log.h"
#include "wire/Frame.h"
#include "wire/Json.h"
#include "wire/Protocol.h"

#include <chrono>
#include <exception>
#include <stdexcept>

namespace TavrinBoard {

namespace {

// Null, or an object or array without members.
bool IsEmptyValue(const Json::Value& value) {
  return value.isNull() || ((value.isObject() || value.isArray()) && value.size() == 0);
}

// The processing thread's wait for work: it wakes this often when idle, to
// look at the stop flag.
constexpr int kIdleWaitMs = 1000;

}  // namespace

Processor::Processor()
    : queue_(QueueLimits{ChannelBounds::kQueueHighItems, ChannelBounds::kQueueHighBytes,
                         ChannelBounds::kQueueLowItems, ChannelBounds::kQueueLowBytes}) {
  queue_.OnRoom([this] { OnQueueRoom(); });
}

Processor::~Processor() {
  StopProcessor();
  queue_.Clear();
  std::lock_guard<std::mutex> lock(requestsLock_);
  requests_.clear();
}

void Processor::OnEvent(const Package&, const Parameter&, Parameter*) {}
void Processor::OnQuery(const Package&, const Parameter&, Parameter*) {}
void Processor::OnAbility(const Package&, const Parameter&, Parameter*) {}

void Processor::StartProcessor(const TransChannelPtr& channel) {
  LOG_TRACE_SCOPE();
  if (started_ || !channel) return;
  started_ = true;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel_ = channel;
  }
  timeoutThread_ = std::thread(&Processor::TimeoutThread, this);
  processingThread_ = std::thread(&Processor::ProcessingThread, this, channel);
  // Last: from here on packages arrive, and the threads that take them run.
  if (!stop_.load() && channel->Deliver(this)) {
    std::lock_guard<std::mutex> lock(channelLock_);
    delivering_ = true;
  } else {
    receiveThread_ = std::thread(&Processor::ReceiveThread, this, channel);
  }
}

void Processor::StopProcessor() {
  LOG_TRACE_SCOPE();
  stop_.store(true);
  TransChannelPtr channel;
  bool delivering;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel = channel_;
    delivering = delivering_;
    delivering_ = false;
  }
  // After this no worker calls TakePackages any more.
  if (channel && delivering) channel->Deliver(nullptr);
  queue_.Wake();
  {
    std::lock_guard<std::mutex> lock(requestsLock_);
    ++requestsGeneration_;
  }
  requestsChanged_.notify_all();
  {
    std::lock_guard<std::mutex> lock(roomLock_);
    room_ = true;
  }
  roomEvent_.notify_all();
  if (channel) channel->Wake();

  const std::thread::id self = std::this_thread::get_id();
  for (std::thread* t : {&receiveThread_, &timeoutThread_, &processingThread_}) {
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

bool Processor::TakePackages(std::vector<ReceivedPackage>* packages) {
  try {
    std::vector<Entry> requests;
    requests.reserve(packages->size());
    for (ReceivedPackage& received : *packages) {
      if (stop_.load()) break;
      Transfer(received.package, received.bytes, &requests);
    }
    packages->clear();
    // Every request of the receive in one step: one wake-up of the processing
    // thread, and the room for the next receive decided at once.
    return queue_.PushAll(&requests);
  } catch (...) {
    // Out of memory: what was not queued is lost, the channel goes on.
    packages->clear();
    LOG_ERROR("Catch unknown exception.");
    return true;
  }
}

void Processor::Transfer(Package& package, size_t bytes, std::vector<Entry>* requests) {
  try {
    if (package.Empty()) return;
    const std::string receiver = package.Receiver();
    if (receiver != "All" && receiver != name_) {
      LOG_WARN("Request receiver is not equal to [%s] or [%s], ignore the package",
               name_.c_str(), "All");
      return;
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
      requests->push_back(Entry{std::move(package), bytes});
    } else {
      LOG_WARN("unknown package type [%s]", msgType.c_str());
    }
  } catch (const std::exception& e) {
    // A package or a callback that cannot be handled must not end the step.
    LOG_ERROR("Catch unknown exception.");
    LOG_DEBUG("Exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("Catch unknown exception.");
  }
}

void Processor::OnQueueRoom() {
  TransChannelPtr channel;
  bool delivering;
  {
    std::lock_guard<std::mutex> lock(channelLock_);
    channel = channel_;
    delivering = delivering_;
  }
  if (channel && delivering) {
    channel->ResumeReceive();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(roomLock_);
    room_ = true;
  }
  roomEvent_.notify_all();
}

void Processor::ReceiveThread(TransChannelPtr channel) {
  LOG_TRACE_SCOPE();
  std::vector<Entry> requests;
  while (!stop_.load()) {
    Package package = channel->RecvWithin(TransChannel::kNoLimit);
    if (stop_.load()) break;
    if (package.Empty()) continue;
    Transfer(package, 0, &requests);
    if (requests.empty()) continue;
    {
      std::lock_guard<std::mutex> lock(roomLock_);
      room_ = false;
    }
    if (queue_.PushAll(&requests)) {
      std::lock_guard<std::mutex> lock(roomLock_);
      room_ = true;
    } else {
      std::unique_lock<std::mutex> lock(roomLock_);
      roomEvent_.wait(lock, [this] { return room_ || stop_.load(); });
    }
  }
}

void Processor::TimeoutThread() {
  LOG_TRACE_SCOPE();
  std::unique_lock<std::mutex> lock(requestsLock_);
  while (!stop_.load()) {
    if (requests_.empty()) {
      // Nothing can time out: no wake-up until a session is registered.
      const uint64_t seen = requestsGeneration_;
      requestsChanged_.wait(lock, [&] { return stop_.load() || requestsGeneration_ != seen; });
      continue;
    }
    // The oldest deadline: a session is due once more than its time-out
    // has passed since its start.
    const uint64_t now = TickCount64();
    int64_t wait = -1;
    for (const auto& session : requests_) {
      const int64_t due = static_cast<int64_t>(session->StartTime()) +
                          static_cast<int64_t>(session->TimeoutSeconds()) * 1000 + 1 -
                          static_cast<int64_t>(now);
      if (wait < 0 || due < wait) wait = due < 0 ? 0 : due;
    }
    if (wait > 0) {
      const uint64_t seen = requestsGeneration_;
      requestsChanged_.wait_for(lock, std::chrono::milliseconds(wait),
                                [&] { return stop_.load() || requestsGeneration_ != seen; });
      continue;
    }
    lock.unlock();
    try {
      CheckTimeouts();
    } catch (const std::exception& e) {
      LOG_ERROR("Catch unknown exception.");
      LOG_DEBUG("Exception: %s", e.what());
    } catch (...) {
      LOG_ERROR("Catch unknown exception.");
    }
    lock.lock();
  }
}

Package Processor::MoveIntoResponse(Package& request, Package& filled) {
  Package response;
  response.Root() = std::move(request.Root());
  request.Root() = Json::Value();
  Json::Value& root = response.Root();
  // Sender and receiver change places. When both are texts and the sender is
  // not empty, the two members are swapped as they are; otherwise they are
  // written from their text forms (an empty sender answers "All").
  static const char kSender[] = "Sender";
  static const char kReceiver[] = "Receiver";
  const bool both = root.isObject() && root.find(kSender, kSender + 6) &&
                    root.find(kReceiver, kReceiver + 8);
  Json::Value* from = both ? root.demand(kSender, kSender + 6) : nullptr;  // present: no insert
  Json::Value* to = both ? root.demand(kReceiver, kReceiver + 8) : nullptr;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (from && to && from->isString() && to->isString() && from->getString(&begin, &end) &&
      begin != end) {
    from->swap(*to);
    root["MsgType"] = "Response";
  } else {
    wire::MakeResponseOf(root, JsonAsString(wire::Member(root, "Sender")),
                         JsonAsString(wire::Member(root, "Receiver")));
  }
  Json::Value& set = filled.Root();
  if (set.isObject()) {
    for (auto it = set.begin(); it != set.end(); ++it) {
      const char* keyEnd = nullptr;
      const char* key = it.memberName(&keyEnd);
      wire::MemberSlot(root, key, keyEnd) = std::move(*it);
    }
  }
  return response;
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
      if (stop_.load()) break;
      // Bytes the network has not taken yet hold the next request back, so
      // that a peer that reads nothing cannot make the answers pile up.
      channel->WaitSendRoom(TransChannel::kNoLimit);
      if (stop_.load()) break;
      Package request;
      if (!queue_.Pop(&request, kIdleWaitMs)) continue;
      if (stop_.load()) break;

      LOG_INFO("Request: %s", LogText(request.ToString()).c_str());

      // The dispatch writes only the members it sets; the request itself
      // becomes the rest of the response once the hook is done with it.
      Package filled;
      if (!ProcessingFun(request, filled, request.ReqType())) break;

      if (request.NeedResponse()) {
        if (stop_.load()) break;
        Package response = MoveIntoResponse(request, filled);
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
      // The result is ours alone once the hook returned: moved, not copied.
      response.Root()["Parameter"] = std::move(result.Root());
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
    response.Root()["Parameter"] = std::move(result.Root());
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
    ++requestsGeneration_;
  }
  requestsChanged_.notify_all();  // the time-out thread may sleep without a limit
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
  // Collected under the lock, completed after it: a callback may register
  // its next session.
  std::vector<std::shared_ptr<Session>> expired;
  {
    std::lock_guard<std::mutex> lock(requestsLock_);
    const uint64_t now = TickCount64();
    for (auto it = requests_.begin(); it != requests_.end();) {
      const int64_t elapsed = static_cast<int64_t>(now - (*it)->StartTime());
      if (elapsed > static_cast<int64_t>((*it)->TimeoutSeconds()) * 1000) {
        expired.push_back(*it);
        it = requests_.erase(it);
      } else {
        ++it;
      }
    }
    if (!expired.empty()) ++requestsGeneration_;
  }
  bool failed = false;
  for (const auto& session : expired) {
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
      // The others are still completed; the failure is reported once.
      failed = true;
    }
  }
  if (failed) throw std::runtime_error("a session's response callback failed");
}

bool Processor::EnqueueRequest(const Package& package) { return queue_.Push(package, 0); }

bool Processor::QueryQueuedNext() {
  return queue_.FrontIs([](const Package& p) { return p.ReqType() == "Query"; });
}

Package Processor::DequeueRequest() {
  Package package;
  if (!queue_.Pop(&package, 0)) return Package();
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
