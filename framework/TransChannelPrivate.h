// The implementation of TransChannel: one loopback TCP connection that
// connects itself, opens every connection with the registration frame,
// reconnects after refusal or loss, cuts frames out of the received bytes
// and hands their packages to the sink; its FlowGate decides whether the
// next receive starts.
//
// Threads: the context's workers hand this channel the completions of its
// operations (OnCompletion; at most one connect or receive per channel at a
// time, sends in any number); connection attempts run on connection threads
// (one at a time, serialised by the connection lock, joined by the context's
// shutdown and by the destructor); sends from any thread; the gate's resume
// action (the parked receive starts again) on the thread that opened the
// gate. The channel reaches its context only through ChannelHost.
// Locks: the socket handle and the operation record are guarded by one lock
// (socketLock_), held only around short calls into the engine (not around
// the zero-byte probe, which only reads the handle under it); no log line
// is written and no callback runs under it. A send calls the engine under
// the send lock (sendLock_, taken before socketLock_, and by every close of
// the socket) instead, so a receive never waits for a send; the probe runs
// under the send lock too, never beside a send. A connection thread holds the
// connection lock for its whole run, also while its host makes the
// registration frame (the plugin's maker runs there). The sink and the
// packages held for it are guarded by the delivery lock (sinkLock_), held
// while a delivery runs.
//
// Choices of this implementation:
// - A receive that cannot be started counts as a lost connection: the
//   socket is replaced and the channel connects again, instead of staying
//   connected and deaf.
// - A lost connection drops the accumulator's unread bytes (logged as
//   discarded data): they belong to a frame that can never be completed.
// - A frame of length 0 is consumed and the scan goes on after it.
// - The frames of a receive are handed on before the socket is probed: what
//   arrived just before a reset is still handled.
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
#include "framework/FlowGate.h"
#include "messages/Package.h"
#include "wire/StringBuf.h"
#include "framework/TransChannel.h"
#include "framework/TransChannelHost.h"
#include "framework/TransOperation.h"

#include "os/Sync.h"
#include "os/ThreadSafety.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace TavrinBoard {

// The connection's state. Written under the channel's socket lock, readable
// anywhere (State()):
//   Created        socket made, nothing started (also after a stop ended the
//                  connection thread)
//   Connecting     a connection thread waits or tries
//   ConnectPending the connect with the registration frame is under way
//   Connected      connected, one receive outstanding
//   ReceivePaused  connected, no receive started: the gate parked it (the
//                  taker has no room, or there is no taker yet); the gate's
//                  resume starts it again
//   Stranded       the address has no valid form: nothing more happens
//   Closed         closed for good (destruction, the context's shutdown)
// Transitions: Created -Connect-> Connecting (or Stranded); Connecting
// -connect started-> ConnectPending; ConnectPending -completed-> Connected,
// -failed-> Connecting; Connected -no room-> ReceivePaused -room->
// Connected; Connected or ReceivePaused -lost-> Connecting; Connecting
// -stopped-> Created; any -Close-> Closed.
enum class ChannelState {
  Created,
  Connecting,
  ConnectPending,
  Connected,
  ReceivePaused,
  Stranded,
  Closed
};
const char* ChannelStateName(ChannelState state);

class TransChannelPrivate : private StopWait, private CompletionHandler {
 public:
  static constexpr uint32_t kRecvBufferSize = 8192;
  static constexpr int kConnectDelayMs = 1000;

  // Makes the socket and associates it with the context's engine (a failure
  // is logged and leaves the channel without a socket). context may be null:
  // then the channel has no socket and only PushPacket delivers. flow is the
  // facade's gate; the channel sets its resume action.
  TransChannelPrivate(ChannelHost* context, const std::atomic<bool>* stopFlag,
                      std::shared_ptr<FlowGate> flow);
  // Closes, joins the connection threads and, while the context's workers
  // run, blocks up to 5 s for the completions of the aborted operations.
  // Never on a completion worker or a connection thread of this channel.
  ~TransChannelPrivate() override;
  TransChannelPrivate(const TransChannelPrivate&) = delete;
  TransChannelPrivate& operator=(const TransChannelPrivate&) = delete;

  // Adds name to the "|"-joined names shown in log lines, once. Any thread.
  void AddName(const std::string& name);

  // Stores a non-null address, binds a fresh loopback port and starts a
  // connection thread for the stored address. False, logged, when the
  // address has no valid form, the channel is stopping or the thread cannot
  // start; the connection itself is reported later, in log lines only.
  // Does not block on the network. Host thread (ConnectChannel), or the
  // completion worker that saw the connection lost.
  bool Connect(const char* address);

  // Starts one send of text[0, length) from a copy; false, logged, when it
  // could not start (no socket, not connected, closed). Its completion comes
  // back on a worker. Any thread; does not block on the network.
  bool DoSend(const char* text, size_t length);

  // Hands a received frame's text on as a receive does: parsed into a
  // package carrying this channel's number (a text that does not read whole
  // is logged and dropped), to the sink, or held for the next sink. Starts
  // or parks no receive. Tests (a channel without a socket).
  void PushPacket(const char* text, size_t length);

  // As TransChannel::Deliver.
  void SetSink(PacketSink* sink);
  // Bytes started for sending and not yet taken by the network. Any thread.
  size_t SendPending() const { return flow_->SendPending(); }
  // Packages cut while there was no sink, waiting for the next one.
  size_t Held() const;

  // Closes the socket for good and ends a WaitSendRoom. Any thread.
  void Close();

  os::SocketHandle SocketHandle() const;
  // The connection's state; Connected while the gate holds the receive
  // parked reads ReceivePaused.
  ChannelState State() const;
  // The states the connection went through, oldest first (the first 64
  // changes; ReceivePaused, which the gate decides, is not among them).
  // Any thread.
  std::vector<ChannelState> StatesSeen() const;
  int32_t Number() const { return number_; }
  std::string Names() const;
  std::string Address() const;
  // The socket exists and a zero-byte send on it works. Completion workers
  // (the probe runs under the send lock, outside the socket lock, while the
  // engine exists); waits for a send's call into the engine.
  bool Alive() const;

  // For the context's shutdown (host thread).
  void JoinConnectionThreads();
  void Detach();  // after the workers ended: never touch the engine again
  int Outstanding() const { return outstanding_.load(); }

 private:
  struct ConnectionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // CompletionHandler: the completion of one of this channel's operations,
  // on a completion worker. A connect completion reports the connection and
  // starts the first receive, or reconnects; a receive completion cuts the
  // bytes into frames and starts the next receive, or counts the connection
  // lost; a send completion frees its record. Last, the operation counts as
  // done (the context's drain is told when it was the last one).
  void OnCompletion(IoContext* record, bool ok, uint32_t bytes, int lastError) override;
  // What the completion means, by the record's kind (OnCompletion's body).
  void Complete(IoContext* record, bool ok, uint32_t bytes, int lastError);

  // Creates the socket when there is none and associates it with the port.
  bool Socket();
  bool DoConnect(const std::string& address);
  // Starts one connect with the registration frame as first data; on the
  // connection thread, which holds the connection lock while the host makes
  // the frame.
  bool DoConnect(const std::string& host, int port) REQUIRES(connectionLock_)
      EXCLUDES(socketLock_);
  bool ReConnect(bool closeSocket);
  // Logs a connection; for a lost one, drops the unread bytes, replaces the
  // socket and connects again unless stopping.
  void ChangeStatus(bool connected);
  bool DoRecv();
  // After a connect or a receive: the next receive, unless the gate parks
  // it; a receive that cannot start counts as a lost connection.
  void ReceiveNext();
  // The gate's resume action: the parked receive starts.
  void Resume();
  // A connection thread gave up because the channel stops.
  void StoppedConnecting();
  // Cuts and hands on the frames of a receive.
  void SaveRecvData(uint32_t bytes);
  // Hands batch to the sink, or holds it for the next sink.
  void Hand(std::vector<ReceivedPackage>* batch) EXCLUDES(sinkLock_);
  // Parses one frame's text into batch; logs and drops a text that does
  // not read whole.
  void ParseInto(const std::string& text, std::vector<ReceivedPackage>* batch);
  void OperationDone();

  bool Stopping() const;
  // The connection threads' stop: the context's, or this channel closed.
  bool Stopped() const override;
  bool Sleep(int milliseconds) const override;
  void BindLoopback(int port);
  bool StartConnectionThread(const ChannelAddress& address);
  void HostThread(std::string host, std::string port) EXCLUDES(connectionLock_);
  void FileThread(std::string path) EXCLUDES(connectionLock_);
  void CloseSocketLocked() REQUIRES(sendLock_, socketLock_);
  // A closed channel stays closed.
  void SetStateLocked(ChannelState state) REQUIRES(socketLock_);
  void SetState(ChannelState state) EXCLUDES(socketLock_);
  bool Closed() const { return state_.load() == ChannelState::Closed; }

  ChannelHost* const context_;
  const std::atomic<bool>* const stopFlag_;
  const int32_t number_;
  const std::shared_ptr<FlowGate> flow_;

  // The system's slim lock (os/Sync.h): every completion worker and the
  // sending thread take these, and a lock of the MinGW runtime would cost a
  // kernel event (a Wine server round trip) at each contended hand-over.
  using Lock = os::Lockable<os::Mutex>;
  // Held across a send's call into the engine, the zero-byte probe and
  // every close of the socket, so a send never uses a handle that was
  // closed and never meets the probe; taken before socketLock_.
  mutable Lock sendLock_ ACQUIRED_BEFORE(socketLock_);
  mutable Lock socketLock_;
  os::CompletionEngine* engine_ GUARDED_BY(socketLock_);  // null after Detach
  os::SocketHandle socket_ GUARDED_BY(socketLock_) = os::kNoSocket;
  std::atomic<ChannelState> state_{ChannelState::Created};  // written under socketLock_
  std::vector<ChannelState> statesSeen_ GUARDED_BY(socketLock_){ChannelState::Created};
  IoContext record_ GUARDED_BY(socketLock_);
  std::unique_ptr<char[]> recvBuffer_;
  std::atomic<int> outstanding_{0};
  Lock drainLock_;
  os::CondVar drained_;

  // Touched only by receive completions, one at a time.
  StringBuf accumulator_;
  std::ostream accumulatorOut_;
  std::vector<ReceivedPackage> received_;  // the packages of one receive, then handed on

  // Held while a delivery runs, so that SetSink(null) can wait for it.
  mutable Lock sinkLock_;
  PacketSink* sink_ GUARDED_BY(sinkLock_) = nullptr;
  std::vector<ReceivedPackage> held_ GUARDED_BY(sinkLock_);  // cut while there was no sink

  mutable Lock infoLock_;
  std::string names_ GUARDED_BY(infoLock_);
  std::string address_ GUARDED_BY(infoLock_);

  Lock connectionLock_;  // held by a connection thread for its whole run
  Lock threadsLock_;
  std::vector<ConnectionThread> threads_ GUARDED_BY(threadsLock_);
};

}  // namespace TavrinBoard
