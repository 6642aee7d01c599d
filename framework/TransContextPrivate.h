// The implementation of TransContext: the completion engine, its workers,
// the channels, and the stop signal that ends every wait of the transport.
//
// Shutdown (run by the destructor, or earlier by TransContext::Shutdown):
// wake every sleep, join the connection threads, close the channels' sockets
// (their pending operations complete as aborted and are handled without
// reconnecting), wait until the workers have handled every outstanding
// operation, post one EXIT_SIGN per worker and join them, then release the
// channels and the engine. Nothing runs on the context after it returns, and
// a channel that outlives the context only fails its operations.
#pragma once

#include "framework/ChannelAddress.h"
#include "framework/TransContext.h"
#include "os/Completion.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

// Completion key of the message that tells a worker to end.
constexpr uintptr_t EXIT_SIGN = 0xF000000F;

enum class IoKind : int { Idle = 0, Connect = 1, Receive = 2, Send = 3 };

// The record of one overlapped operation. A channel embeds one for its
// connect and receive operations; each send allocates its own, which owns
// its copy of the frame.
struct IoContext {
  IoKind kind = IoKind::Idle;
  os::Overlapped overlapped;
  uint32_t length = 0;     // the buffer of the operation
  char* buffer = nullptr;
  TransChannelPrivate* channel = nullptr;
  std::unique_ptr<char[]> owned;

  // Back to idle, all zero, owned by channel.
  void Reset(TransChannelPrivate* owner) {
    kind = IoKind::Idle;
    overlapped = os::Overlapped();
    overlapped.record = this;
    length = 0;
    buffer = nullptr;
    channel = owner;
    owned.reset();
  }
};

class TransContextPrivate : public StopWait {
 public:
  explicit TransContextPrivate(const std::atomic<bool>* stopFlag);
  ~TransContextPrivate() override;
  TransContextPrivate(const TransContextPrivate&) = delete;
  TransContextPrivate& operator=(const TransContextPrivate&) = delete;

  bool Initialize(const std::string& name, RegisterMaker maker);
  TransChannelPtr ConnectChannel(const std::string& address, const std::string& channelName);
  void SetDefaultChannel(const TransChannelPtr& channel);
  TransChannelPtr GetDefaultChannel() const;
  void Shutdown();  // idempotent; host thread

  // Creates the engine and starts the workers, once.
  bool DoCreateIoCompletionPort();
  // Loads the three extension functions still missing; false at the first
  // that cannot be loaded.
  bool LoadSockFuncAddrs(os::SocketHandle socket);
  void WorkThread(int index);
  void ProcessContextByType(IoContext* record, bool ok, uint32_t bytes, int lastError);

  // Used by the channels.
  os::CompletionEngine* Engine() const { return engine_.get(); }
  // The registration frame from the maker called with null ("" without one).
  std::string MakeRegistration() const;
  // True once the processor's stop flag is set or shutdown has begun.
  bool Stopped() const override;
  // Wakes at once at shutdown; notices the processor's flag within 50 ms.
  bool Sleep(int milliseconds) const override;
  // A channel's last outstanding operation was handled.
  void OperationsDrained();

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

  mutable std::mutex channelsLock_;
  std::vector<TransChannelPtr> channels_;
  std::weak_ptr<TransChannel> defaultChannel_;

  std::atomic<bool> shutdown_{false};
  bool shutdownDone_ = false;
  mutable std::mutex waitLock_;
  mutable std::condition_variable waitWake_;
  std::mutex drainLock_;
  std::condition_variable drained_;
};

}  // namespace TavrinBoard
