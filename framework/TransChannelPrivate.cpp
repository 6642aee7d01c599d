#include "framework/TransChannelPrivate.h"

#include "logging/Log.h"
#include "logging/Log4.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>

namespace TavrinBoard {

namespace {

// Incremented before use, so the first channel gets number 1. Atomic, because channels may be made
// on different threads.
std::atomic<int32_t> g_channelCounter{0};

const char* kLoopback = "127.0.0.1";
const os::SocketBuffers kSocketBuffers{ChannelBounds::kSocketSendBytes,
                                       ChannelBounds::kSocketReceiveBytes};

int LogSocket(os::SocketHandle s) { return static_cast<int>(s); }

uint16_t LocalPort() { return static_cast<uint16_t>(AssignPort() & 0xFFFF); }

}  // namespace

TransChannelPrivate::TransChannelPrivate(ChannelHost* context, const std::atomic<bool>* stopFlag,
                                         std::shared_ptr<FlowGate> flow)
    : context_(context),
      stopFlag_(stopFlag),
      number_(++g_channelCounter),
      flow_(flow ? std::move(flow) : std::make_shared<FlowGate>()),
      engine_(context ? context->Engine() : nullptr),
      recvBuffer_(new char[kRecvBufferSize]()),
      accumulatorOut_(&accumulator_) {
  record_.Reset(this);
  flow_->OnResume([this] { Resume(); });
  Socket();
}

TransChannelPrivate::~TransChannelPrivate() {
  bool attached;
  {
    os::LockGuard<Lock> lock(socketLock_);
    attached = engine_ != nullptr;
  }
  Close();
  // The gate may outlive the channel (its taker holds it): no resume of
  // this channel runs from here on.
  flow_->Detach();
  JoinConnectionThreads();
  // Released while the workers run: closing aborted whatever was pending,
  // and those completions still name this channel. Wait for them.
  if (attached) {
    os::UniqueLock<Lock> lock(drainLock_);
    drained_.wait_for(lock.Native(), std::chrono::seconds(5), [this] { return outstanding_.load() == 0; });
  }
  JoinConnectionThreads();
}

// A channel without a context counts as stopping, so it never starts a connection thread and only
// its queue is of use.
bool TransChannelPrivate::Stopping() const {
  if (stopFlag_ && stopFlag_->load()) return true;
  return !context_ || context_->Stopped();
}

bool TransChannelPrivate::Stopped() const { return Closed() || Stopping(); }

const char* ChannelStateName(ChannelState state) {
  switch (state) {
    case ChannelState::Created: return "created";
    case ChannelState::Connecting: return "connecting";
    case ChannelState::ConnectPending: return "connect pending";
    case ChannelState::Connected: return "connected";
    case ChannelState::ReceivePaused: return "receive paused";
    case ChannelState::Stranded: return "stranded";
    case ChannelState::Closed: return "closed";
  }
  // Reached only for a value outside the enum. With no default case above, compilers that check
  // enum switches can report a state added without a name.
  return "?";
}

void TransChannelPrivate::SetStateLocked(ChannelState state) {
  const ChannelState before = state_.load();
  if (before == ChannelState::Closed || before == state) return;
  state_.store(state);
  if (statesSeen_.size() < 64) statesSeen_.push_back(state);
}

std::vector<ChannelState> TransChannelPrivate::StatesSeen() const {
  os::LockGuard<Lock> lock(socketLock_);
  return statesSeen_;
}

ChannelState TransChannelPrivate::State() const {
  const ChannelState state = state_.load();
  if (state == ChannelState::Connected && flow_->Parked()) return ChannelState::ReceivePaused;
  return state;
}

void TransChannelPrivate::SetState(ChannelState state) {
  os::LockGuard<Lock> lock(socketLock_);
  SetStateLocked(state);
}

// True only when the whole time passed and nothing stopped meanwhile. 120 ms is slept as 50, 50
// and 20, with the closed state tested before each step.
bool TransChannelPrivate::Sleep(int milliseconds) const {
  if (!context_) return false;
  // In short steps, so that a channel released while its context runs does
  // not keep its destructor waiting for a whole sleep.
  for (int left = milliseconds; left > 0; left -= 50) {
    if (Closed() || !context_->Sleep(left < 50 ? left : 50)) return false;
  }
  return !Stopped();
}

void TransChannelPrivate::AddName(const std::string& name) {
  os::LockGuard<Lock> lock(infoLock_);
  size_t start = 0;
  while (start <= names_.size() && !names_.empty()) {
    size_t bar = names_.find('|', start);
    size_t end = bar == std::string::npos ? names_.size() : bar;
    if (names_.compare(start, end - start, name) == 0) return;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (!names_.empty()) names_ += '|';
  names_ += name;
}

std::string TransChannelPrivate::Names() const {
  os::LockGuard<Lock> lock(infoLock_);
  return names_;
}

std::string TransChannelPrivate::Address() const {
  os::LockGuard<Lock> lock(infoLock_);
  return address_;
}

os::SocketHandle TransChannelPrivate::SocketHandle() const {
  os::LockGuard<Lock> lock(socketLock_);
  return socket_;
}

bool TransChannelPrivate::Alive() const {
  // The probe runs under the send lock, never beside a send's call into the
  // engine: under Wine a zero-byte send that meets another thread's WSASend
  // on the same socket can drop that send's whole buffer while it reports
  // success. It stays outside the socket lock, so the next receive of
  // another worker does not wait behind its system call (under Wine two
  // server round trips).
  os::CompletionEngine* engine;
  os::SocketHandle socket;
  os::LockGuard<Lock> sending(sendLock_);
  {
    os::LockGuard<Lock> lock(socketLock_);
    engine = engine_;
    socket = socket_;
  }
  return engine && socket != os::kNoSocket && engine->Probe(socket);
}

bool TransChannelPrivate::Socket() {
  LOG_TRACE_SCOPE();
  LOG_INFO("Socket = %d", LogSocket(SocketHandle()));
  // Log lines are written outside the lock: a log observer may look at us.
  int error = os::kErrorNotSocket;
  const char* failed = nullptr;
  {
    os::LockGuard<Lock> lock(socketLock_);
    if (socket_ != os::kNoSocket) return TRACE_RETURN_BOOL(true);
    if (Closed() || !engine_) {
      failed = "WSASocket() failed: %d";
    } else if ((socket_ = engine_->CreateSocket(kSocketBuffers, &error)) == os::kNoSocket) {
      failed = "WSASocket() failed: %d";
    } else if (!engine_->Associate(socket_, reinterpret_cast<uintptr_t>(this), &error)) {
      failed = "CreateIoCompletionPort() failed: %d";
    }
  }
  if (failed) {
    LOG_ERROR(failed, error);
    return TRACE_RETURN_BOOL(false);
  }
  return TRACE_RETURN_BOOL(true);
}

void TransChannelPrivate::BindLoopback(int port) {
  os::UniqueLock<Lock> lock(socketLock_);
  if (!engine_ || socket_ == os::kNoSocket) return;
  int error = os::kErrorNone;
  bool bound = engine_->Bind(socket_, kLoopback, static_cast<uint16_t>(port), &error);
  while (!bound && error == os::kErrorAddressInUse && !Stopped()) {
    lock.Unlock();
    uint16_t next = LocalPort();
    lock.Lock();
    if (!engine_ || socket_ == os::kNoSocket) return;
    bound = engine_->Bind(socket_, kLoopback, next, &error);
  }
  // Any other failure shows in the connect that follows.
}

bool TransChannelPrivate::Connect(const char* address) {
  LOG_TRACE_SCOPE();
  if (address) {
    os::LockGuard<Lock> lock(infoLock_);
    address_ = address;
  }
  uint16_t port = LocalPort();
  LOG_INFO("Socket=%d|AssignPort=%d", LogSocket(SocketHandle()), static_cast<int>(port));
  BindLoopback(port);
  return TRACE_RETURN_BOOL(DoConnect(Address()));
}

bool TransChannelPrivate::DoConnect(const std::string& address) {
  LOG_TRACE_SCOPE();
  LOG_INFO("socket=%d|addr=%s", LogSocket(SocketHandle()), address.c_str());
  ChannelAddress parsed = ParseAddress(address);
  if (parsed.kind != kAddressTcp && parsed.kind != kAddressFile) {
    SetState(ChannelState::Stranded);
    LOG_ERROR("Connect() address format error.");
    return TRACE_RETURN_BOOL(false);
  }
  if (Stopped()) return TRACE_RETURN_BOOL(false);
  // Set before the thread starts. Set afterwards, it could overwrite the ConnectPending that the
  // thread reports.
  SetState(ChannelState::Connecting);
  if (!StartConnectionThread(parsed)) {
    SetState(ChannelState::Created);
    return TRACE_RETURN_BOOL(false);
  }
  return TRACE_RETURN_BOOL(true);
}

bool TransChannelPrivate::StartConnectionThread(const ChannelAddress& address) {
  os::LockGuard<Lock> lock(threadsLock_);
  // Threads that have ended are joined here; the one still running (if any)
  // is about to leave and keeps the connection lock until then.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::promise<int> idPromise;
  std::future<int> id = idPromise.get_future();
  try {
    std::thread thread([this, address, done, p = std::move(idPromise)]() mutable {
      p.set_value(os::CurrentThreadId());
      if (address.kind == kAddressTcp) {
        HostThread(address.first, address.second);
      } else {
        FileThread(address.first);
      }
      done->store(true);
    });
    threads_.push_back({std::move(thread), done});
  } catch (const std::exception& e) {
    LOG_ERROR("Connection thread could not start: %s", e.what());
    return false;
  }
  LOG_INFO("Create Thread: id=%d", id.get());
  return true;
}

void TransChannelPrivate::JoinConnectionThreads() {
  std::vector<ConnectionThread> threads;
  {
    os::LockGuard<Lock> lock(threadsLock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

void TransChannelPrivate::HostThread(std::string host, std::string port) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Thread: id=%d", os::CurrentThreadId());
  os::LockGuard<Lock> lock(connectionLock_);
  const int portNumber = std::atoi(port.c_str());
  for (int attempts = 0;;) {
    if (!Sleep(kConnectDelayMs)) break;
    if (DoConnect(host, portNumber)) return;
    ++attempts;
    LOG_INFO("Retry DoConnect() %d times", attempts);
    if (Stopped()) break;
  }
  StoppedConnecting();
}

void TransChannelPrivate::StoppedConnecting() {
  os::LockGuard<Lock> lock(socketLock_);
  if (state_.load() == ChannelState::Connecting) SetStateLocked(ChannelState::Created);
}

void TransChannelPrivate::FileThread(std::string path) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Thread: id=%d", os::CurrentThreadId());
  os::LockGuard<Lock> lock(connectionLock_);
  if (!context_) return;
  for (int attempts = 0;;) {
    ChannelAddress resolved = ResolveAddressFile(path, *this);
    if (resolved.kind == kAddressTcp && Sleep(kConnectDelayMs) &&
        DoConnect(resolved.first, std::atoi(resolved.second.c_str()))) {
      return;
    }
    ++attempts;
    LOG_INFO("Retry DoConnect() %d times|T=%d;V1=%s;V2=%s", attempts, resolved.kind,
             resolved.first.c_str(), resolved.second.c_str());
    if (Stopped()) break;
  }
  StoppedConnecting();
}

bool TransChannelPrivate::DoConnect(const std::string& host, int port) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Socket=%d", LogSocket(SocketHandle()));
  const std::string target = host == "0.0.0.0" ? std::string(kLoopback) : host;

  // A connection from the idle state opens with a fresh registration frame;
  // a retry sends the frame prepared before.
  bool idle;
  {
    os::LockGuard<Lock> lock(socketLock_);
    idle = record_.kind == IoKind::Idle;
  }
  std::string frame;
  if (idle) {
    frame = context_ ? context_->MakeRegistration() : std::string();
    if (frame.size() + 1 > kRecvBufferSize) {
      LOG_ERROR("Registration frame too long: %d bytes", static_cast<int>(frame.size()));
      return TRACE_RETURN_BOOL(false);
    }
  }

  int error = os::kErrorNotSocket;
  bool started = false;
  os::UniqueLock<Lock> lock(socketLock_);
  if (!Closed() && engine_ && socket_ != os::kNoSocket) {
    if (idle && record_.kind == IoKind::Idle) {
      record_.Reset(this);
      record_.kind = IoKind::Connect;
      std::memset(recvBuffer_.get(), 0, kRecvBufferSize);
      std::memcpy(recvBuffer_.get(), frame.data(), frame.size());
      record_.buffer = recvBuffer_.get();
      record_.length = static_cast<uint32_t>(frame.size());
    }
    ++outstanding_;
    started = engine_->ConnectWithData(socket_, target.c_str(), static_cast<uint16_t>(port),
                                       record_.buffer, record_.length, &record_.overlapped,
                                       &error);
    if (started) {
      SetStateLocked(ChannelState::ConnectPending);
    } else {
      --outstanding_;
    }
  }
  lock.Unlock();
  if (!started) {
    LOG_ERROR("ConnectEx() failed: %d", error);
    return TRACE_RETURN_BOOL(false);
  }
  return TRACE_RETURN_BOOL(true);
}

void TransChannelPrivate::CloseSocketLocked() {
  if (socket_ != os::kNoSocket && engine_) engine_->Close(socket_);
  socket_ = os::kNoSocket;
}

bool TransChannelPrivate::ReConnect(bool closeSocket) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Socket=%d|close_socket=%d", LogSocket(SocketHandle()), closeSocket ? 1 : 0);
  if (Stopped()) {
    os::LockGuard<Lock> lock(socketLock_);
    record_.Reset(this);
    SetStateLocked(ChannelState::Created);
    return TRACE_RETURN_BOOL(false);
  }
  SetState(ChannelState::Connecting);
  if (closeSocket) {
    {
      os::LockGuard<Lock> sending(sendLock_);
      os::LockGuard<Lock> lock(socketLock_);
      CloseSocketLocked();
    }
    Socket();
    uint16_t port = LocalPort();
    LOG_INFO("Socket=%d|AssignPort=%d", LogSocket(SocketHandle()), static_cast<int>(port));
    BindLoopback(port);
  }
  DoConnect(Address());
  return TRACE_RETURN_BOOL(true);
}

void TransChannelPrivate::ChangeStatus(bool connected) {
  LOG_TRACE_SCOPE();
  LOG_INFO("Socket=%d|status=%s", LogSocket(SocketHandle()), connected ? "True" : "False");
  if (connected) {
    SetState(ChannelState::Connected);
    LOG_INFO("Channel %s(%d)(%s) connected.", Names().c_str(), number_, Address().c_str());
    return;
  }

  os::SocketHandle old;
  const bool stoppingNow = Stopped();
  {
    os::LockGuard<Lock> lock(socketLock_);
    record_.Reset(this);
    old = socket_;
    SetStateLocked(stoppingNow ? ChannelState::Created : ChannelState::Connecting);
  }
  // Bytes of a frame cut off by the loss can never be completed; left in
  // place they would swallow the first frames of the next connection.
  std::string rest = accumulator_.TakeUnread();
  if (!rest.empty()) LOG_WARN("Discarded packet data: %s", LogText(rest).c_str());

  const bool stopping = Stopped();
  // The replacement socket is made while the old one is still open, so its
  // handle always differs from the old one (Windows hands the value of a
  // closed socket out again at once; POSIX handles are never reused).
  int error = 0;
  const char* failed = nullptr;
  {
    os::LockGuard<Lock> sending(sendLock_);
    os::LockGuard<Lock> lock(socketLock_);
    os::SocketHandle replacement = os::kNoSocket;
    if (!stopping && !Closed() && engine_) {
      replacement = engine_->CreateSocket(kSocketBuffers, &error);
      if (replacement == os::kNoSocket) {
        failed = "WSASocket() failed: %d";
      } else if (!engine_->Associate(replacement, reinterpret_cast<uintptr_t>(this), &error)) {
        failed = "CreateIoCompletionPort() failed: %d";
      }
    }
    if (engine_ && old != os::kNoSocket && socket_ == old) {
      // The same value while the old one is open means it was closed already
      // (elsewhere) and its value came back: nothing left to close then.
      if (replacement != old) {
        engine_->Shutdown(old);
        engine_->Close(old);
      }
      socket_ = os::kNoSocket;
    }
    if (!Closed() && socket_ == os::kNoSocket) {
      socket_ = replacement;
    } else if (replacement != os::kNoSocket && engine_) {
      engine_->Close(replacement);
    }
  }
  if (failed) LOG_ERROR(failed, error);
  LOG_INFO("Client Channel %s(%d)(%s) disconnected.", Names().c_str(), number_,
           Address().c_str());
  if (stopping) return;
  Connect(nullptr);
}

bool TransChannelPrivate::DoRecv() {
  LOG_TRACE_SCOPE();
  int error = os::kErrorNotSocket;
  bool started = false;
  os::UniqueLock<Lock> lock(socketLock_);
  if (Closed() || Stopped()) return TRACE_RETURN_BOOL(false);  // shutting down: no new work
  if (engine_ && socket_ != os::kNoSocket) {
    record_.Reset(this);
    record_.kind = IoKind::Receive;
    std::memset(recvBuffer_.get(), 0, kRecvBufferSize);
    record_.buffer = recvBuffer_.get();
    record_.length = kRecvBufferSize;
    ++outstanding_;
    started = engine_->Recv(socket_, record_.buffer, record_.length, &record_.overlapped, &error);
    if (!started) {
      --outstanding_;
      record_.Reset(this);
    }
  }
  lock.Unlock();
  if (!started) {
    LOG_ERROR("WSARecv() failed: %d", error);
    return TRACE_RETURN_BOOL(false);
  }
  return TRACE_RETURN_BOOL(true);
}

bool TransChannelPrivate::DoSend(const char* text, size_t length) {
  LOG_TRACE_SCOPE();
  auto* record = new IoContext;
  record->Reset(this);
  record->kind = IoKind::Send;
  record->owned.reset(new char[length + 1]());
  if (length) std::memcpy(record->owned.get(), text, length);
  record->buffer = record->owned.get();
  record->length = static_cast<uint32_t>(length);

  int error = os::kErrorNotSocket;
  bool started = false;
  flow_->SendStarted(length);
  // The send itself runs under the send lock, not the socket lock, so that
  // the worker's receive (its probe, the next receive) never waits for a
  // send; the socket is closed only under the send lock, so the handle stays
  // the channel's while it is used (Windows hands a closed socket's value
  // out again). Counted as outstanding first: the context's shutdown keeps
  // the engine until the count is back at zero.
  os::CompletionEngine* engine = nullptr;
  {
    os::LockGuard<Lock> sending(sendLock_);
    os::SocketHandle socket = os::kNoSocket;
    {
      os::LockGuard<Lock> lock(socketLock_);
      if (!Closed() && engine_ && socket_ != os::kNoSocket) {
        ++outstanding_;
        engine = engine_;
        socket = socket_;
      }
    }
    if (engine) {
      started = engine->Send(socket, record->buffer, record->length, &record->overlapped, &error);
    }
  }
  if (!started) {
    LOG_ERROR("WSASend() failed: %d", error);
    delete record;
    flow_->SendDone(length);
    if (engine) OperationDone();
    return TRACE_RETURN_BOOL(false);
  }
  if (error == os::kErrorNone) {
    // Sent whole at once: no completion follows, the operation is done here.
    delete record;
    flow_->SendDone(length);
    OperationDone();
  }
  return TRACE_RETURN_BOOL(true);
}

void TransChannelPrivate::OnCompletion(IoContext* record, bool ok, uint32_t bytes, int lastError) {
  const int kind = static_cast<int>(record->kind);  // a send's record is freed by Complete
  try {
    // A receive that starts its successor in here raises the count from 1 to 2 before the call
    // below brings it back to 1, so a channel that keeps receiving never looks drained in between.
    Complete(record, ok, bytes, lastError);
  } catch (...) {
    // Out of memory while handling it: the worker goes on.
    LOG_ERROR("Completion could not be handled: kind=%d|return=%d", kind, ok ? 1 : 0);
  }
  OperationDone();  // last: the channel may be released once it returns
}

void TransChannelPrivate::Complete(IoContext* record, bool ok, uint32_t bytes, int lastError) {
  bool alive = false;
  switch (record->kind) {
    case IoKind::Connect:
      alive = Alive();
      if (ok && alive) {
        ChangeStatus(true);
        ReceiveNext();
      } else {
        LOG_ERROR("Connect error: return=%d|SockAlive=%d|BytesTransfered=%d|LastErr=%d", ok ? 1 : 0,
                  alive ? 1 : 0, static_cast<int>(bytes), lastError);
        ReConnect(lastError != os::kErrorConnectionRefused);
      }
      break;
    case IoKind::Receive:
      // The frames come first: those that arrived just before a reset are
      // whole and are handled; the probe decides only what comes next.
      if (ok && bytes > 0) SaveRecvData(bytes);
      alive = Alive();
      if (ok && alive && bytes > 0) {
        ReceiveNext();
      } else {
        LOG_ERROR("Recv socket error: return=%d|SockAlive=%d|BytesTransfered=%d|LastErr=%d",
                  ok ? 1 : 0, alive ? 1 : 0, static_cast<int>(bytes), lastError);
        ChangeStatus(false);
      }
      break;
    case IoKind::Send:
      if (!ok || !Alive()) LOG_ERROR("Send socket error: %d", lastError);
      flow_->SendDone(record->length);
      delete record;
      break;
    case IoKind::Idle:
      LOG_WARN("Completion of an idle record: return=%d|LastErr=%d", ok ? 1 : 0, lastError);
      break;
  }
}

void TransChannelPrivate::OperationDone() {
  ChannelHost* context = context_;
  {
    os::LockGuard<Lock> lock(drainLock_);
    if (--outstanding_ != 0) return;
    drained_.notify_all();
  }
  // Nothing of this channel may be touched from here on: it may be gone.
  if (context) context->OperationsDrained();
}

void TransChannelPrivate::SaveRecvData(uint32_t bytes) {
  if (bytes > kRecvBufferSize) bytes = kRecvBufferSize;
  accumulatorOut_.write(recvBuffer_.get(), static_cast<std::streamsize>(bytes));
  // Every frame of this receive is handed on in one step: the taker wakes
  // once and finds them all.
  std::string discarded;
  std::string payload;
  for (;;) {
    discarded.clear();
    bool taken = accumulator_.TakePacket(payload, discarded);
    if (!discarded.empty()) LOG_WARN("Discarded packet data: %s", LogText(discarded).c_str());
    if (!taken) break;
    // A frame of length 0 carries nothing; the frames after it still count.
    if (!payload.empty()) ParseInto(payload, &received_);
  }
  Hand(&received_);
}

void TransChannelPrivate::ParseInto(const std::string& text,
                                    std::vector<ReceivedPackage>* batch) {
  ReceivedPackage received;
  if (!received.package.Parse(text).first) {
    LOG_ERROR("Received packet could not be read: %s", LogText(text).c_str());
    return;
  }
  received.package.SetChannelId(number_);
  // The size of the text stands for the package's size when it is queued, where it goes in with
  // the entry.
  received.bytes = text.size();
  batch->push_back(std::move(received));
}

void TransChannelPrivate::Hand(std::vector<ReceivedPackage>* batch) {
  os::LockGuard<Lock> lock(sinkLock_);
  if (sink_) {
    sink_->TakePackages(batch);
    batch->clear();
    return;
  }
  // No sink: kept in order for the next one; the gate parks the receive.
  for (ReceivedPackage& received : *batch) held_.push_back(std::move(received));
  batch->clear();
}

void TransChannelPrivate::PushPacket(const char* text, size_t length) {
  std::vector<ReceivedPackage> batch;
  ParseInto(std::string(text, length), &batch);
  if (!batch.empty()) Hand(&batch);
}

size_t TransChannelPrivate::Held() const {
  os::LockGuard<Lock> lock(sinkLock_);
  return held_.size();
}

void TransChannelPrivate::SetSink(PacketSink* sink) {
  {
    os::LockGuard<Lock> lock(sinkLock_);
    sink_ = sink;
    // What came before the sink goes to it first, in order.
    if (sink_ && !held_.empty()) {
      sink_->TakePackages(&held_);
      held_.clear();
    }
  }
  flow_->SetTaker(sink != nullptr);  // may start the parked receive
}

void TransChannelPrivate::ReceiveNext() {
  if (!flow_->ReceiveOn()) return;  // parked: the gate's resume starts it
  // A receive that cannot start would leave the channel deaf: reconnect.
  if (!DoRecv()) ChangeStatus(false);
}

void TransChannelPrivate::Resume() {
  if (Stopped()) return;
  if (!DoRecv() && !Stopped()) ChangeStatus(false);
}

void TransChannelPrivate::Close() {
  LOG_INFO("Socket=%d", LogSocket(SocketHandle()));
  {
    os::LockGuard<Lock> sending(sendLock_);
    os::LockGuard<Lock> lock(socketLock_);
    CloseSocketLocked();
    SetStateLocked(ChannelState::Closed);
  }
  flow_->Close();
}

void TransChannelPrivate::Detach() {
  os::LockGuard<Lock> sending(sendLock_);
  os::LockGuard<Lock> lock(socketLock_);
  CloseSocketLocked();
  SetStateLocked(ChannelState::Closed);
  engine_ = nullptr;
}

}  // namespace TavrinBoard
