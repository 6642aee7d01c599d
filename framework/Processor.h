// The message engine of every plugin: a transfer thread that receives,
// routes responses and sweeps time-outs, and a processing thread that
// dispatches requests to the hooks and answers them.
//
// Threads: the host thread starts and stops the processor. The transfer
// thread alone reads the channel, hands responses to their sessions and
// sweeps time-outs; the processing thread alone runs the hooks, one request
// at a time. Sessions are registered by the threads that raise requests
// (usually the processing thread, from a hook).
// Locks: requestsLock_ guards the registered sessions, queueLock_ the
// request queue. A session's response callback runs on the transfer thread
// with no processor lock held when its answer arrives, but with
// requestsLock_ held when CheckTimeouts completes it with the "998"
// time-out failure (see ResponseCallback). No hook runs under a lock.
// A failure inside either thread (a throwing hook or callback, a package of
// the wrong shape) is logged and that package dropped; the thread goes on.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "messages/Session.h"
#include "framework/TransChannel.h"

#include "os/Sync.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

class Processor {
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

  // Starts the transfer and the processing thread on channel, each once.
  // Host thread.
  void StartProcessor(const TransChannelPtr& channel);
  // Sets the stop flag, wakes both threads (the queue event and the
  // channel's receive wait) and joins them: blocks until a running hook
  // ends. Idempotent. Never from a processor thread (logged; that thread is
  // then not joined).
  void StopProcessor();

  // Fills response for request by reqType ("Event", "Query", "Ability",
  // else a "999" failure) and calls the hook. False only when stopping
  // before an Ability: the processing thread then ends. Throws a JSON type
  // error when an Ability's Parameter or its "Actions" is not an object.
  // Processing thread.
  bool ProcessingFun(const Package& request, Package& response, const std::string& reqType);

  // Registers a session awaiting its answer; false (logged) when one is
  // registered already (the bound is one). Wakes the transfer thread, which
  // waits without a limit while no session is registered, so that its
  // time-out sweep runs again at least every 500 ms. Any thread; takes
  // requestsLock_.
  bool PushRequest(const std::shared_ptr<Session>& session);
  // Drops the last registered session (its waiter gave up). Any thread.
  void PopupLastRequest();
  // Removes and returns the session whose request has this Sequence; null
  // when there is none. Any thread (the transfer thread).
  std::shared_ptr<Session> TakeRequest(const std::string& sequence);
  // Completes every session whose time-out passed with a "998" failure and
  // removes it; runs their callbacks with requestsLock_ held. Transfer
  // thread.
  void CheckTimeouts();

  // The request queue between the two threads; DequeueRequest yields an
  // empty package when it is empty. Any thread; never blocks.
  void EnqueueRequest(const Package& package);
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
  size_t OutstandingRequests() const;

 protected:
  // The thread bodies; both end once the stop flag is set. The transfer
  // thread's receive waits 500 ms while a session is registered (the
  // time-out sweep runs after each wait) and otherwise until a package, a
  // new session or the stop arrives.
  void TransferThread(TransChannelPtr channel);
  void ProcessingThread(TransChannelPtr channel);

 private:
  void WakeTransfer();

  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread transferThread_;
  std::thread processingThread_;
  // The channel the threads run on, for the wake-ups of StopProcessor and
  // PushRequest; set by StartProcessor.
  std::mutex channelLock_;
  TransChannelPtr channel_;

  std::vector<std::shared_ptr<Session>> requests_;
  mutable std::mutex requestsLock_;
  const size_t requestBound_ = 1;

  std::deque<Package> queue_;
  os::Mutex queueLock_;
  // Auto-reset event: signalled when a request is queued and at stop.
  os::CondVar queueEvent_;
  bool queueSignalled_ = false;
};

}  // namespace TavrinBoard
