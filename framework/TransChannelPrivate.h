// The implementation of TransChannel: one loopback TCP connection that
// connects itself, opens every connection with the registration frame,
// reconnects after refusal or loss, cuts frames out of the received bytes
// and queues their texts for Recv.
//
// Threads: completions arrive on the context's workers (at most one connect
// or receive per channel at a time); connection attempts run on connection
// threads (one at a time, serialised by the connection lock, joined by the
// context's shutdown and by the destructor); Send and Recv from any thread.
// The socket handle and the operation record are guarded by one lock, held
// only around short calls into the engine; no log line is written under it.
//
// Choices of this implementation:
// - A receive that cannot be started counts as a lost connection: the
//   socket is replaced and the channel connects again, instead of staying
//   connected and deaf.
// - A lost connection drops the accumulator's unread bytes (logged as
//   discarded data): they belong to a frame that can never be completed.
// - A frame of length 0 is consumed and the scan goes on after it.
// - The replacement socket after a loss is made before the old one closes,
//   so its handle always differs from the old one.
// - Once closed (destruction, context shutdown), nothing new starts: no
//   socket, connect, receive or connection thread. A channel made directly
//   (not by ConnectChannel) must have its extension functions loaded
//   (TransContextPrivate::LoadSockFuncAddrs) before it connects.
// - A registration frame that does not fit the receive buffer fails the
//   attempt (logged); the thread tries again a second later.
#pragma once

#include "framework/ChannelAddress.h"
#include "messages/Package.h"
#include "wire/StringBuf.h"
#include "framework/TransContextPrivate.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

class TransChannelPrivate : private StopWait {
 public:
  static constexpr uint32_t kRecvBufferSize = 8192;
  static constexpr int kRecvWaitMs = 500;
  static constexpr int kConnectDelayMs = 1000;

  TransChannelPrivate(TransContextPrivate* context, const std::atomic<bool>* stopFlag);
  ~TransChannelPrivate() override;
  TransChannelPrivate(const TransChannelPrivate&) = delete;
  TransChannelPrivate& operator=(const TransChannelPrivate&) = delete;

  void AddName(const std::string& name);

  // Creates the socket when there is none and associates it with the port.
  bool Socket();
  // Stores a non-null address, binds a fresh local port and starts a
  // connection thread for the stored address.
  bool Connect(const char* address);
  bool DoConnect(const std::string& address);
  // Starts one connect with the registration frame as first data.
  bool DoConnect(const std::string& host, int port);
  bool ReConnect(bool closeSocket);
  void ChangeStatus(bool connected);
  bool DoRecv();
  bool DoSend(const char* text, size_t length);
  void SaveRecvData(uint32_t bytes);
  // Closes the socket for good and wakes a reader of the queue.
  void Close();

  void PushPacket(const char* text, size_t length);
  // The next queued text; false when none arrived within 500 ms.
  bool PopPacket(std::string* text);
  Package Recv();

  os::SocketHandle SocketHandle() const;
  int32_t Number() const { return number_; }
  std::string Names() const;
  std::string Address() const;
  bool Alive() const;

  // For the context.
  void JoinConnectionThreads();
  void Detach();  // after the workers ended: never touch the engine again
  int Outstanding() const { return outstanding_.load(); }
  void OperationDone();

 private:
  struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  bool Stopping() const;
  // The connection threads' stop: the context's, or this channel closed.
  bool Stopped() const override;
  bool Sleep(int milliseconds) const override;
  void BindLoopback(int port);
  bool StartConnectionThread(const ChannelAddress& address);
  void HostThread(std::string host, std::string port);
  void FileThread(std::string path);
  void CloseSocketLocked();

  TransContextPrivate* const context_;
  const std::atomic<bool>* const stopFlag_;
  const int32_t number_;

  mutable std::mutex socketLock_;
  os::CompletionEngine* engine_;  // null after Detach
  os::SocketHandle socket_ = os::kNoSocket;
  bool closed_ = false;
  std::atomic<bool> closing_{false};  // closed_, readable without the lock
  IoContext record_;
  std::unique_ptr<char[]> recvBuffer_;
  std::atomic<int> outstanding_{0};
  std::mutex drainLock_;
  std::condition_variable drained_;

  // Touched only by receive completions, one at a time.
  StringBuf accumulator_;
  std::ostream accumulatorOut_;

  mutable std::mutex infoLock_;
  std::string names_;
  std::string address_;

  std::mutex queueLock_;
  std::condition_variable queueEvent_;
  bool queueSignalled_ = false;  // auto-reset event
  std::deque<std::string> queue_;

  std::mutex connectionLock_;  // held by a connection thread for its whole run
  std::mutex threadsLock_;
  std::vector<ConnectionThread> threads_;
};

}  // namespace TavrinBoard
