// The transport engine of one plugin: the completion engine, its workers,
// and the channels it created. Facade over TransContextPrivate.
#pragma once

#include "framework/TransChannel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace TavrinBoard {

class TransContextPrivate;

// Builds the registration frame sent first on every connection; called with
// null by the channels, from their connection threads.
using RegisterMaker = std::function<std::string(const char* name)>;

class TransContext {
 public:
  explicit TransContext(const std::atomic<bool>* stopFlag);
  ~TransContext();  // stops and joins workers and connection threads, releases channels
  TransContext(const TransContext&) = delete;
  TransContext& operator=(const TransContext&) = delete;

  bool Initialize(const std::string& name, RegisterMaker maker);
  // A channel connected, or being connected, to address; empty on failure.
  TransChannelPtr ConnectChannel(const std::string& address, const std::string& channelName);
  void SetDefaultChannel(const TransChannelPtr& channel);
  TransChannelPtr GetDefaultChannel() const;
  // Ends every wait of the transport at once, joins the connection threads
  // and the workers, and releases the channels. Idempotent; the destructor
  // calls it. Host thread only, never from a worker or a channel callback.
  void Shutdown();

  TransContextPrivate* Private() const { return d_.get(); }

 private:
  std::unique_ptr<TransContextPrivate> d_;
};

// Worker count for a processor count: 2 below 4 processors, else half.
int WorkerCountFor(int processors);

}  // namespace TavrinBoard
