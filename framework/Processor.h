// The message engine of every plugin: what the channel receives is routed
// on the completion worker that received it (the transfer step), requests go
// to a processing thread that dispatches them to the hooks and answers them,
// and a time-out thread completes the sessions nobody answered in time.
//
// Threads: the host thread starts and stops the processor. The transfer
// step runs on the channel's completion worker (TakePackages: drops other
// receivers' packages, hands responses to their sessions, queues requests);
// a test double delivers the same way, on the thread that injects. The
// processing thread alone runs the hooks, one request at a time, in arrival
// order. One exception, for the latency of a query asked on its own: when
// the processing thread waits for work with nothing in hand and nothing is
// queued, the worker answers a lone "Query" (a hook that never waits on the
// bus) itself, holding the hook turn that the processing thread holds for
// every request of its own, so hooks still run one at a time, in arrival
// order, and answers go out in that order. The time-out thread sleeps without a limit
// while no session is registered, and otherwise until the oldest deadline.
// Sessions are registered by the threads that raise requests (usually the
// processing thread, from a hook).
// Locks: requestsLock_ guards the registered sessions; the request queue
// has its own lock. A session's response callback runs with no processor
// lock held: on the completion worker for an answer, on the time-out thread
// for the "998" failure. No hook runs under a lock.
// Bounds: the requests queued are counted in the channel's FlowGate, which
// parks the channel's receiving at its high-water marks (ChannelBounds) and
// resumes it once the processing thread has taken the queue down to the
// low-water marks; while a registered session awaits its answer the gate
// receives on up to its await marks, so the answer is not stuck behind the
// requests. Before each request the processing thread waits while the
// channel has more than its mark of bytes waiting to be sent. So a peer that
// floods the plugin is held back by TCP.
// A failure inside any of these (a throwing hook or callback, a package of
// the wrong shape) is logged and that package dropped; the thread goes on.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "messages/Session.h"
#include "framework/BlockingQueue.h"
#include "framework/RefusedRegistration.h"
#include "framework/TransChannel.h"

#include "os/Sync.h"
#include "os/ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

class Processor : private PacketSink {
  using Lock = os::Lockable<std::mutex>;

 public:
  Processor();
  virtual ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Request hooks, on the processing thread; result is null when no response
  // is wanted (never for a query). What a hook throws is logged and the
  // request goes unanswered.
  virtual void OnEvent(const Package& request, const Parameter& parameter, Parameter* result);
  virtual void OnQuery(const Package& request, const Parameter& parameter, Parameter* result);
  virtual void OnAbility(const Package& request, const Parameter& parameter, Parameter* result);

  // Starts on channel, once: the time-out thread, the processing thread and
  // the channel's deliveries. Host thread.
  void StartProcessor(const TransChannelPtr& channel);
  // Sets the stop flag, takes the deliveries back from the channel (waiting
  // for one in progress), ends the wait of every registered session, wakes
  // every thread (the queue, the channel's send room, the time-out wait) and
  // joins them: blocks until a running hook ends. Idempotent. Never from a
  // processor thread (logged; that thread is then not joined).
  void StopProcessor();

  // Fills response for request by reqType ("Event", "Query", "Ability",
  // else a "999" failure) and calls the hook. False only when stopping
  // before an Ability: the processing thread then ends. Throws a JSON type
  // error when an Ability's Parameter or its "Actions" is not an object.
  // Processing thread.
  bool ProcessingFun(const Package& request, Package& response, const std::string& reqType);

  // What the dispatch of one request puts over the request's own members in
  // its answer.
  struct Answer {
    const char* result = nullptr;   // "Result"
    const char* errCode = nullptr;  // "ErrCode"
    bool hasErrMsg = false;
    std::string errMsg;             // "ErrMsg" when hasErrMsg
    bool hasParameter = false;
    Parameter parameter;            // "Parameter" when hasParameter

    AnswerMembers Members() const;
    // Ready for the next request (the parameter's memory kept when it is
    // no longer shared).
    void Clear();
    void PutInto(Package& response);  // the parameter's value is moved
  };
  // ProcessingFun's work, filling answer instead of a package.
  bool Dispatch(const Package& request, Answer* answer, const std::string& reqType);

  // Registers a session awaiting its answer; false (logged) when one is
  // registered already (the bound is one). Wakes the time-out thread, which
  // sleeps without a limit while no session is registered. Once stopping, a
  // session registered is cancelled at once (its Wait returns false). Any
  // thread; takes requestsLock_.
  bool PushRequest(const std::shared_ptr<Session>& session) EXCLUDES(requestsLock_);
  // Drops the last registered session (its waiter gave up). Any thread.
  void PopupLastRequest() EXCLUDES(requestsLock_);
  // Removes and returns the session whose request has this Sequence; null
  // when there is none. Any thread (the transfer step).
  std::shared_ptr<Session> TakeRequest(const std::string& sequence) EXCLUDES(requestsLock_);
  // Removes every session whose time-out passed, under requestsLock_, then
  // completes each with a "998" failure after releasing it (so their
  // callbacks may register sessions again). The time-out thread.
  void CheckTimeouts() EXCLUDES(requestsLock_);

  // The request queue between the transfer step and the processing thread;
  // DequeueRequest yields an empty package when it is empty. Any thread;
  // never blocks. EnqueueRequest reports whether the queue is still below
  // its high-water marks.
  bool EnqueueRequest(const Package& package);
  Package DequeueRequest();
  // True when the next queued request is a "Query" (answered without waiting
  // on the bus), so an answer may wait for it to go out with its own.
  bool QueryQueuedNext();

  // Wire text of the registration request; name may be null (plugin's name).
  // Any thread (the transport's connection threads call it); reads the name.
  std::string CreateRegisterPkg(const char* name);

  // Set the name before the threads start; read it anywhere after.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  // The stop flag, for the transport's waits; set by StopProcessor.
  const std::atomic<bool>* StopFlag() const { return &stop_; }
  bool Stopping() const { return stop_.load(); }
  // Number of registered sessions. Any thread; takes requestsLock_.
  size_t OutstandingRequests() const EXCLUDES(requestsLock_);

 protected:
  // The thread bodies; both end once the stop flag is set.
  void TimeoutThread();
  void ProcessingThread(TransChannelPtr channel);

 private:
  using Entry = BlockingQueue<Package>::Entry;
  // PacketSink: the transfer step of one receive, on the completion worker.
  void TakePackages(std::vector<ReceivedPackage>* packages) override;
  // The transfer step of one package: requests are appended to requests.
  void Transfer(Package& package, size_t bytes, std::vector<Entry>* requests);
  // A lone query answered on the thread that received it, when the hook
  // turn is free and nothing is queued or in the processing thread's hands
  // (see above); false, untouched, when it must be queued instead.
  bool AnswerInPlace(Package& request);
  // The handling of one taken request: the "Request:" line, the dispatch
  // and, when an answer is wanted, its "Response:" line and its frame
  // appended to frames (true then). Stops, with stop true, when the
  // dispatch says the thread must end. Under the hook turn.
  bool Handle(Package& request, Answer* answer, std::string* answerText, std::string* frames,
              bool* stop) REQUIRES(turnLock_);
  // Counts one handled request towards the heap's trim.
  void CountHandled() { handledSinceTrim_.fetch_add(1, std::memory_order_relaxed); }
  // The channel's gate, or null before StartProcessor.
  FlowGate* Flow() const { return flow_.load(std::memory_order_acquire); }
  // A registered session was answered, timed out or given up.
  void SessionDone();
  // The answer to request: its own members with the ends swapped and
  // MsgType "Response" (moved out of request, which is empty afterwards),
  // with every member that the dispatch set in filled put over them.
  static Package MoveIntoResponse(Package& request, Package& filled);

  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread timeoutThread_;
  std::thread processingThread_;
  bool started_ = false;
  // The channel the threads run on, for the wake-ups of StopProcessor; set
  // by StartProcessor.
  Lock channelLock_;
  TransChannelPtr channel_ GUARDED_BY(channelLock_);
  bool delivering_ GUARDED_BY(channelLock_) = false;  // the channel hands its packages to TakePackages
  // The channel's gate: kept for the processor's life (set once, before
  // the threads start), so the transfer step and any thread that registers
  // a session reach it without a lock.
  std::shared_ptr<FlowGate> flowOwner_;
  std::atomic<FlowGate*> flow_{nullptr};

  mutable Lock requestsLock_;
  std::vector<std::shared_ptr<Session>> requests_ GUARDED_BY(requestsLock_);
  // Wakes the time-out thread: a session registered or taken, or the stop.
  std::condition_variable requestsChanged_;
  uint64_t requestsGeneration_ GUARDED_BY(requestsLock_) = 0;
  const size_t requestBound_ = 1;

  BlockingQueue<Package> queue_;

  // The hook turn: whoever runs a hook holds it. The processing thread
  // holds it always but while it waits in the queue with no answer held;
  // a worker only tries it (AnswerInPlace).
  Lock turnLock_;
  // Requests queued or taken by the processing thread and not yet handled:
  // while there is one, no request is answered in place.
  std::atomic<size_t> unfinished_{0};
  // The channel a worker answers on; set once the channel delivers, null
  // from the stop on (the channel outlives every delivery).
  std::atomic<TransChannel*> inPlaceChannel_{nullptr};
  // The worker's answer and texts, reused from query to query.
  Answer inPlaceAnswer_ GUARDED_BY(turnLock_);
  std::string inPlaceText_ GUARDED_BY(turnLock_);
  std::string inPlaceFrames_ GUARDED_BY(turnLock_);
  // Requests handled since the heap last gave memory back.
  std::atomic<size_t> handledSinceTrim_{0};

  // Requests the processing thread is done with, handed back to the
  // receiving thread, which frees them: their memory goes back to the heap
  // of the thread that took it, instead of contending for that heap's lock
  // with every receive.
  Lock retiredLock_;
  std::vector<Package> retired_ GUARDED_BY(retiredLock_);
  // Appends finished to retired_ and empties it. Processing thread.
  void Retire(std::vector<Package>* finished) EXCLUDES(retiredLock_);
  RefusedRegistration refusedRegistration_;
};

}  // namespace TavrinBoard
