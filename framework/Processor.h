// The message engine of every plugin: a transfer thread that receives,
// routes responses and sweeps time-outs, and a processing thread that
// dispatches requests to the hooks and answers them.
#pragma once

#include "messages/Package.h"
#include "messages/Parameter.h"
#include "messages/Session.h"
#include "framework/TransChannel.h"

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

  // Request hooks; result is null when no response is wanted.
  virtual void OnEvent(const Package& request, const Parameter& parameter, Parameter* result);
  virtual void OnQuery(const Package& request, const Parameter& parameter, Parameter* result);
  virtual void OnAbility(const Package& request, const Parameter& parameter, Parameter* result);

  void StartProcessor(const TransChannelPtr& channel);
  void StopProcessor();  // never from a processor thread; idempotent

  bool ProcessingFun(const Package& request, Package& response, const std::string& reqType);

  bool PushRequest(const std::shared_ptr<Session>& session);
  void PopupLastRequest();
  std::shared_ptr<Session> TakeRequest(const std::string& sequence);
  void CheckTimeouts();

  void EnqueueRequest(const Package& package);
  Package DequeueRequest();

  // Wire text of the registration request; name may be null (plugin's name).
  std::string CreateRegisterPkg(const char* name);

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::atomic<bool>* StopFlag() const { return &stop_; }
  bool Stopping() const { return stop_.load(); }
  size_t OutstandingRequests() const;

 protected:
  void TransferThread(TransChannelPtr channel);
  void ProcessingThread(TransChannelPtr channel);

 private:
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread transferThread_;
  std::thread processingThread_;

  std::vector<std::shared_ptr<Session>> requests_;
  mutable std::mutex requestsLock_;
  const size_t requestBound_ = 1;

  std::deque<Package> queue_;
  std::mutex queueLock_;
  // Auto-reset event: signalled when a request is queued and at stop.
  std::condition_variable queueEvent_;
  bool queueSignalled_ = false;
};

}  // namespace TavrinBoard
