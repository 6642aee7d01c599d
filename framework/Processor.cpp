// The request processor: the transfer step routes what the channel
// receives, on the worker that received it; the processing thread answers
// the requests one at a time; the time-out thread answers the sessions that
// got nothing in time.
#include "framework/Processor.h"

#include "logging/Log.h"
#include "os/Completion.h"
#include "os/HeapTrim.h"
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

// After a query answered in place, the worker polls this long for the next
// one before it sleeps: longer than one round trip of a query through the
// router on this kind of machine, so that a client asking one question
// after another finds the worker still awake.
constexpr int kInPlaceSpinUs = 200;

}  // namespace

Processor::Processor() = default;

Processor::~Processor() {
  StopProcessor();
  queue_.Clear();
  {
    os::LockGuard<Lock> lock(retiredLock_);
    retired_.clear();
  }
  os::LockGuard<Lock> lock(requestsLock_);
  requests_.clear();
}

void Processor::OnEvent(const Package&, const Parameter&, Parameter*) {}
void Processor::OnQuery(const Package&, const Parameter&, Parameter*) {}
void Processor::OnAbility(const Package&, const Parameter&, Parameter*) {}

void Processor::StartProcessor(const TransChannelPtr& channel) {
  LOG_TRACE_SCOPE();
  if (started_ || !channel) return;
  started_ = true;
  flowOwner_ = channel->FlowShared();
  flow_.store(flowOwner_.get(), std::memory_order_release);
  {
    os::LockGuard<Lock> lock(channelLock_);
    channel_ = channel;
  }
  timeoutThread_ = std::thread(&Processor::TimeoutThread, this);
  processingThread_ = std::thread(&Processor::ProcessingThread, this, channel);
  // Last: from here on packages arrive, and the threads that take them run.
  if (!stop_.load() && channel->Deliver(this)) {
    {
      os::LockGuard<Lock> lock(channelLock_);
      delivering_ = true;
    }
    // Only a channel of the context's own has workers that may answer in
    // place; what Deliver handed over just now was queued.
    if (channel->Private()) inPlaceChannel_.store(channel.get(), std::memory_order_release);
  }
}

void Processor::StopProcessor() {
  LOG_TRACE_SCOPE();
  stop_.store(true);
  inPlaceChannel_.store(nullptr, std::memory_order_release);
  TransChannelPtr channel;
  bool delivering;
  {
    os::LockGuard<Lock> lock(channelLock_);
    channel = channel_;
    delivering = delivering_;
    delivering_ = false;
  }
  // After this no worker calls TakePackages any more.
  if (channel && delivering) channel->Deliver(nullptr);
  queue_.Wake();
  std::vector<std::shared_ptr<Session>> waiting;
  {
    os::LockGuard<Lock> lock(requestsLock_);
    ++requestsGeneration_;
    waiting = requests_;
  }
  requestsChanged_.notify_all();
  // A hook waiting for an answer returns now instead of at its time-out.
  for (const auto& session : waiting) session->Cancel();
  if (channel) channel->Wake();

  const std::thread::id self = std::this_thread::get_id();
  for (std::thread* t : {&timeoutThread_, &processingThread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == self) {
      // Joining itself would never return; the owner joins it later.
      LOG_ERROR("StopProcessor() called on a processor thread.");
      continue;
    }
    t->join();
  }
  // The threads are gone: the channel is not ours to keep any longer.
  os::LockGuard<Lock> lock(channelLock_);
  channel_.reset();
}

void Processor::TakePackages(std::vector<ReceivedPackage>* packages) {
  try {
    std::vector<Entry> requests;
    requests.reserve(packages->size());
    for (ReceivedPackage& received : *packages) {
      if (stop_.load()) break;
      Transfer(received.package, received.bytes, &requests);
    }
    packages->clear();
    if (requests.empty()) return;
    if (requests.size() == 1 && AnswerInPlace(requests.front().item)) return;
    // Counted before they can be taken, so the count never runs behind.
    size_t bytes = 0;
    for (const Entry& entry : requests) bytes += entry.weight;
    unfinished_.fetch_add(requests.size(), std::memory_order_acq_rel);
    if (FlowGate* flow = Flow()) flow->Queued(requests.size(), bytes);
    // Every request of the receive in one step: one wake-up of the
    // processing thread.
    queue_.PushAll(&requests);
    // The requests handled since the last receive are freed here, on the
    // thread that allocated them.
    std::vector<Package> dead;
    {
      os::LockGuard<Lock> lock(retiredLock_);
      dead.swap(retired_);
    }
  } catch (...) {
    // Out of memory: what was not queued is lost, the channel goes on.
    packages->clear();
    LOG_ERROR("Catch unknown exception.");
  }
}

void Processor::Transfer(Package& package, size_t bytes, std::vector<Entry>* requests) {
  try {
    if (package.Empty()) return;
    if (!package.FieldIs("Receiver", "All") && !package.FieldIs("Receiver", name_)) {
      LOG_WARN("Request receiver is not equal to [%s] or [%s], ignore the package",
               name_.c_str(), "All");
      return;
    }
    if (package.FieldIs("MsgType", "Response")) {
      std::shared_ptr<Session> session = TakeRequest(package.Sequence());
      if (session) {
        session->SetResponse(package);
        session->ProcessResponse();
      } else {
        refusedRegistration_.Note(package);  // says why, when the router refused the name
        LOG_ERROR("The response package session was not found.");
      }
    } else if (package.FieldIs("MsgType", "Request")) {
      requests->push_back(Entry{std::move(package), bytes});
    } else {
      LOG_WARN("unknown package type [%s]", package.MsgType().c_str());
    }
  } catch (const std::exception& e) {
    // A package or a callback that cannot be handled must not end the step.
    LOG_ERROR("Catch unknown exception.");
    LOG_DEBUG("Exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("Catch unknown exception.");
  }
}

bool Processor::AnswerInPlace(Package& request) {
  TransChannel* channel = inPlaceChannel_.load(std::memory_order_acquire);
  if (!channel || stop_.load() || !request.FieldIs("ReqType", "Query")) return false;
  // As the processing thread: no request while the sends are past their mark.
  if (!channel->Flow().HasSendRoom()) return false;
  if (!turnLock_.try_lock()) return false;
  // Holding the turn, the processing thread waits in the queue with no
  // answer held; with nothing queued or in its hands this query is next.
  if (unfinished_.load(std::memory_order_acquire) != 0) {
    turnLock_.unlock();
    return false;
  }
  CountHandled();
  try {
    inPlaceFrames_.clear();
    bool stop = false;
    if (Handle(request, &inPlaceAnswer_, &inPlaceText_, &inPlaceFrames_, &stop)) {
      channel->SendFrames(inPlaceFrames_, 1);
    }
    os::SpinNextWait(kInPlaceSpinUs);
  } catch (const std::exception& e) {
    LOG_ERROR("Catch unknown exception.");
    LOG_DEBUG("Exception: %s", e.what());
  } catch (...) {
    LOG_ERROR("Catch unknown exception.");
  }
  turnLock_.unlock();
  return true;
}

bool Processor::Handle(Package& request, Answer* answer, std::string* answerText,
                       std::string* frames, bool* stop) {
  // The text as received when the package holds it: it is the text the
  // writer would make.
  const std::string_view received = request.CanonicalText();
  if (!received.empty()) {
    LOG_INFO("Request: %s", LogText(received.data(), received.size()).c_str());
  } else {
    LOG_INFO("Request: %s", LogText(request.ToString()).c_str());
  }

  // The dispatch gives only the members it sets; the request itself
  // becomes the rest of the response once the hook is done with it.
  answer->Clear();
  if (!Dispatch(request, answer, request.ReqType())) {
    *stop = true;
    return false;
  }
  if (!request.NeedResponse()) return false;
  if (stop_.load()) {
    *stop = true;
    return false;
  }
  // Written straight from the received text when the package holds it, else
  // from the value; one text for the log line and the frame.
  answerText->clear();
  if (!request.AppendAnswerText(answer->Members(), answerText)) {
    Package filled;
    answer->PutInto(filled);
    *answerText = MoveIntoResponse(request, filled).ToString();
  }
  LOG_INFO("Response: %s", LogText(*answerText).c_str());
  wire::AppendFrame(*answerText, frames);
  return true;
}

void Processor::Retire(std::vector<Package>* finished) {
  if (finished->empty()) return;
  {
    os::LockGuard<Lock> lock(retiredLock_);
    if (retired_.empty()) {
      retired_.swap(*finished);
    } else {
      for (Package& package : *finished) retired_.push_back(std::move(package));
    }
  }
  finished->clear();
}

void Processor::SessionDone() {
  if (FlowGate* flow = Flow()) flow->Await(false);
}

void Processor::TimeoutThread() {
  LOG_TRACE_SCOPE();
  os::UniqueLock<Lock> lock(requestsLock_);
  while (!stop_.load()) {
    if (requests_.empty()) {
      // Nothing can time out: no wake-up until a session is registered.
      const uint64_t seen = requestsGeneration_;
      requestsChanged_.wait(lock.Native(), [&]() REQUIRES(requestsLock_) {
        return stop_.load() || requestsGeneration_ != seen;
      });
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
      requestsChanged_.wait_for(lock.Native(), std::chrono::milliseconds(wait),
                                [&]() REQUIRES(requestsLock_) {
                                  return stop_.load() || requestsGeneration_ != seen;
                                });
      continue;
    }
    lock.Unlock();
    try {
      CheckTimeouts();
    } catch (const std::exception& e) {
      LOG_ERROR("Catch unknown exception.");
      LOG_DEBUG("Exception: %s", e.what());
    } catch (...) {
      LOG_ERROR("Catch unknown exception.");
    }
    lock.Lock();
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
  size_t heldAnswers = 0;
  std::string heldFrames;
  // The answer's text, written here and kept for the next one (its memory
  // too).
  std::string answerText;
  // Requests handled since the heap last gave memory back.
  constexpr size_t kTrimAfterRequests = 1000;
  // Requests done with, for Retire: handed back with each send of answers
  // and at most every kRetireAfter requests.
  constexpr size_t kRetireAfter = 32;
  std::vector<Package> finished;
  auto sendHeld = [&] {
    Retire(&finished);
    if (heldAnswers == 0) return;
    channel->SendFrames(heldFrames, heldAnswers);
    heldAnswers = 0;
    heldFrames.clear();
  };
  // The request taken last; kept across the loop so that taking the next
  // one makes no empty package first.
  Package request;
  bool taken = false;
  // The dispatch's answer, reused from request to request.
  Answer answer;
  // The hook turn, let go only while waiting for work with no answer held
  // (a worker may then answer a lone query in place).
  os::UniqueLock<Lock> turn(turnLock_);
  for (;;) {
    try {
      if (heldAnswers != 0 && (heldAnswers >= kMaxHeldAnswers || !QueryQueuedNext())) {
        sendHeld();
      }
      if (stop_.load()) break;
      // Bytes the network has not taken yet hold the next request back, so
      // that a peer that reads nothing cannot make the answers pile up.
      channel->WaitSendRoom(TransChannel::kNoLimit);
      if (stop_.load()) break;
      size_t weight = 0;
      // The last request is let go here (not under the queue's lock); the
      // moved-from package is only assigned to.
      if (taken) {
        taken = false;
        finished.push_back(std::move(request));
        if (finished.size() >= kRetireAfter) Retire(&finished);
        unfinished_.fetch_sub(1, std::memory_order_acq_rel);
      }
      bool popped;
      if (heldAnswers == 0) {
        turn.Unlock();
        try {
          popped = queue_.Pop(&request, kIdleWaitMs, &weight);
        } catch (...) {
          turn.Lock();
          throw;
        }
        turn.Lock();
      } else {
        popped = queue_.Pop(&request, kIdleWaitMs, &weight);  // a query is queued next
      }
      if (!popped) {
        // A second without requests after a busy stretch: the memory its
        // packages and texts freed goes back to the system.
        if (handledSinceTrim_.load(std::memory_order_relaxed) >= kTrimAfterRequests) {
          os::ReturnFreeHeapMemory();
          handledSinceTrim_.store(0, std::memory_order_relaxed);
        }
        continue;
      }
      taken = true;
      CountHandled();
      if (FlowGate* flow = Flow()) flow->Taken(1, weight);  // may resume the receive
      if (stop_.load()) break;

      bool stop = false;
      if (Handle(request, &answer, &answerText, &heldFrames, &stop)) ++heldAnswers;
      if (stop) break;
    } catch (const std::exception& e) {
      LOG_ERROR("Catch unknown exception.");
      LOG_DEBUG("Exception: %s", e.what());
    } catch (...) {
      LOG_ERROR("Catch unknown exception.");
    }
  }
  sendHeld();
}

AnswerMembers Processor::Answer::Members() const {
  AnswerMembers m;
  m.result = result;
  m.errCode = errCode;
  m.errMsg = hasErrMsg ? &errMsg : nullptr;
  m.parameter = hasParameter ? &parameter.Read() : nullptr;
  return m;
}

void Processor::Answer::Clear() {
  result = nullptr;
  errCode = nullptr;
  hasErrMsg = false;
  errMsg.clear();
  hasParameter = false;
  if (!parameter.ClearIfAlone()) parameter = Parameter();
}

void Processor::Answer::PutInto(Package& response) {
  if (result) response.Set("Result", std::string(result));
  if (errCode) response.Set("ErrCode", std::string(errCode));
  if (hasErrMsg) response.Set("ErrMsg", errMsg);
  // The result is ours alone once the hook returned: moved, not copied.
  if (hasParameter) response.Root()["Parameter"] = std::move(parameter.Root());
}

bool Processor::ProcessingFun(const Package& request, Package& response,
                              const std::string& reqType) {
  Answer answer;
  const bool go = Dispatch(request, &answer, reqType);
  answer.PutInto(response);
  return go;
}

bool Processor::Dispatch(const Package& request, Answer* answer, const std::string& reqType) {
  LOG_TRACE_SCOPE();
  auto fail = [answer](const char* code, std::string message) {
    answer->result = "Failure";
    answer->errCode = code;
    answer->hasErrMsg = true;
    answer->errMsg = std::move(message);
  };
  // Calls hook with a result when a response is wanted, and fills the answer.
  auto dispatch = [&](void (Processor::*hook)(const Package&, const Parameter&, Parameter*),
                      const Parameter& parameter) {
    if (request.NeedResponse()) {
      (this->*hook)(request, parameter, &answer->parameter);
      answer->result = "Success";
      answer->hasParameter = true;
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
      fail("999", "Action [" + name_ + "] is not defined");
    } else {
      dispatch(&Processor::OnAbility, Parameter(std::move(entry)));
    }
  } else if (reqType == "Query") {
    OnQuery(request, request.GetParameter(), &answer->parameter);
    answer->result = "Success";
    answer->hasParameter = true;
  } else if (reqType == "Event") {
    dispatch(&Processor::OnEvent, request.GetParameter());
  } else {
    fail("999", "Request type error.");
  }
  return TRACE_BOOL(true);
}

bool Processor::PushRequest(const std::shared_ptr<Session>& session) {
  LOG_TRACE_SCOPE();
  bool stopping;
  {
    os::LockGuard<Lock> lock(requestsLock_);
    if (requests_.size() >= requestBound_) {
      LOG_INFO("Request vector is full [%d].", static_cast<int>(requests_.size()));
      return TRACE_BOOL(false);
    }
    requests_.push_back(session);
    ++requestsGeneration_;
    // Read under the lock: either the stop's sweep sees this session, or
    // this sees the stop.
    stopping = stop_.load();
  }
  if (stopping) session->Cancel();
  // The answer is read even while the request queue is full.
  if (FlowGate* flow = Flow()) flow->Await(true);
  requestsChanged_.notify_all();  // the time-out thread may sleep without a limit
  return TRACE_BOOL(true);
}

void Processor::PopupLastRequest() {
  LOG_TRACE_SCOPE();
  bool removed = false;
  {
    os::LockGuard<Lock> lock(requestsLock_);
    if (!requests_.empty()) {
      requests_.pop_back();
      removed = true;
    }
  }
  if (removed) SessionDone();
}

std::shared_ptr<Session> Processor::TakeRequest(const std::string& sequence) {
  std::shared_ptr<Session> session;
  {
    os::LockGuard<Lock> lock(requestsLock_);
    for (auto it = requests_.begin(); it != requests_.end(); ++it) {
      if ((*it)->Sequence() == sequence) {
        session = *it;
        requests_.erase(it);
        break;
      }
    }
  }
  if (session) SessionDone();
  return session;
}

void Processor::CheckTimeouts() {
  // Collected under the lock, completed after it: a callback may register
  // its next session.
  std::vector<std::shared_ptr<Session>> expired;
  {
    os::LockGuard<Lock> lock(requestsLock_);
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
  for (size_t i = 0; i < expired.size(); ++i) SessionDone();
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

bool Processor::EnqueueRequest(const Package& package) {
  FlowGate* flow = Flow();
  unfinished_.fetch_add(1, std::memory_order_acq_rel);
  if (flow) flow->Queued(1, 0);
  queue_.Push(package, 0);
  return !flow || !flow->Paused();
}

bool Processor::QueryQueuedNext() {
  return queue_.FrontIs([](const Package& p) { return p.FieldIs("ReqType", "Query"); });
}

Package Processor::DequeueRequest() {
  Package package;
  size_t weight = 0;
  if (!queue_.Pop(&package, 0, &weight)) return Package();
  unfinished_.fetch_sub(1, std::memory_order_acq_rel);  // taken here, never handled
  if (FlowGate* flow = Flow()) flow->Taken(1, weight);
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
  os::LockGuard<Lock> lock(requestsLock_);
  return requests_.size();
}

}  // namespace TavrinBoard
