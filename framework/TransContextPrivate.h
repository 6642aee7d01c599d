// The implementation of TransContext: the completion engine, its workers,
// the channels, and the stop signal that ends every wait of the transport.
//
// Threads: the host thread makes the context, connects channels and shuts it
// down. Each worker (WorkThread) dequeues completions and hands each to the
// handler named in its record (the channel that started the operation); the
// context never looks into a completion itself. The channels call back into
// the context through ChannelHost from workers and connection threads.
// Locks: channelsLock_ guards the channel list and the default channel;
// waitLock_ and drainLock_ only carry the wake-ups of Sleep and of the drain
// at shutdown. Under them the context only reads the channels' counts of
// outstanding operations; it calls no other channel code and no callback.
//
// Shutdown (run by the destructor, or earlier by TransContext::Shutdown):
// wake every sleep, join the connection threads, close the channels' sockets
// (their pending operations complete as aborted and are handled without
// reconnecting), wait until the workers have handled every outstanding
// operation, post one EXIT_SIGN per worker and join them, then release the
// channels and the engine. Nothing runs on the context after it returns, and
// a channel that outlives the context only fails its operations.
#pragma once

#include "framework/TransChannel.h"
#include "framework/TransChannelHost.h"
#include "os/Completion.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "os/ThreadSafety.h"
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

// Completion key of the message that tells a worker to end.
constexpr uintptr_t EXIT_SIGN = 0xF000000F;

// Worker count for a processor count: 2 below 4 processors, else half.
int WorkerCountFor(int processors);

class TransContextPrivate : public ChannelHost {
 public:
  // Starts the socket library (a failure is logged; every later socket
  // operation then fails). Makes no engine and no thread yet.
  explicit TransContextPrivate(const std::atomic<bool>* stopFlag);
  ~TransContextPrivate() override;  // Shutdown, then the socket library ends
  TransContextPrivate(const TransContextPrivate&) = delete;
  TransContextPrivate& operator=(const TransContextPrivate&) = delete;

  // As TransContext's.
  bool Initialize(const std::string& name, RegisterMaker maker);
  TransChannelPtr ConnectChannel(const std::string& address, const std::string& channelName);
  void SetDefaultChannel(const TransChannelPtr& channel);
  TransChannelPtr GetDefaultChannel() const;
  void Shutdown();  // idempotent; host thread

  // Creates the engine and starts the workers, once; true when they run
  // (also when they ran before). False, logged, when the engine cannot be
  // made. Host thread.
  bool DoCreateIoCompletionPort();
  // Loads the three extension functions still missing; false, logged, at the
  // first that cannot be loaded, or when there is no engine. Host thread.
  bool LoadSockFuncAddrs(os::SocketHandle socket);
  // One worker: dequeues until its EXIT_SIGN, dispatching each completion
  // to its record's handler.
  void WorkThread(int index);

  // ChannelHost, called by the channels.
  os::CompletionEngine* Engine() const override { return engine_.get(); }
  // The maker called with null; a maker that throws is logged and yields "".
  std::string MakeRegistration() const override;
  // True once the processor's stop flag is set or shutdown has begun.
  bool Stopped() const override;
  // Wakes at once at shutdown; notices the processor's flag within 50 ms.
  bool Sleep(int milliseconds) const override;
  // Wakes the shutdown's wait for the workers to hand back every operation.
  void OperationsDrained() override;

  int WorkerCount() const { return workerCount_; }
  const std::string& Name() const { return name_; }
  bool HasPort() const { return engine_ != nullptr; }

 private:
  int OutstandingOperations() const;

  const std::atomic<bool>* stopFlag_;
  const int workerCount_;
  bool netStarted_ = false;
  std::string name_;
  RegisterMaker maker_;

  std::unique_ptr<os::CompletionEngine> engine_;
  std::vector<std::thread> workers_;

  using Lock = os::Lockable<std::mutex>;
  mutable Lock channelsLock_;
  std::vector<TransChannelPtr> channels_ GUARDED_BY(channelsLock_);
  std::weak_ptr<TransChannel> defaultChannel_ GUARDED_BY(channelsLock_);

  std::atomic<bool> shutdown_{false};
  bool shutdownDone_ = false;
  mutable Lock waitLock_;
  mutable std::condition_variable waitWake_;
  Lock drainLock_;
  std::condition_variable drained_;
};

}  // namespace TavrinBoard
