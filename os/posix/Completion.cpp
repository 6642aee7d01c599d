// POSIX completion engine: the workers themselves wait in epoll_wait, as
// IOCP workers wait on the port, perform the non-blocking socket I/O of the
// event they got and hand back its completion at once, so a receive
// completes on the thread that handles it.
//
// A send that finds nothing queued before it writes at once on its caller,
// under the socket's send lock only: the socket's lock is not held across
// the system call, so a worker handling the socket's receive never waits for
// a sender (nor for a sender preempted inside its call, which a loopback
// send that wakes its peer invites). The send lock keeps direct sends whole
// and in order; the close takes it first, so no direct send ever uses a
// descriptor that was closed.
//
// Every socket is an object found by a number that is never reused, so an
// event or a completion of a closed socket can never reach a later socket
// that got the same descriptor. All work on one socket happens under its
// lock, which makes each send go out whole and in order. Descriptors are
// registered one-shot: an event goes to exactly one worker and the socket is
// armed again only for what is still pending (an idle or unconnected socket
// reports hang-up for ever and would otherwise keep the workers spinning).
// Completions made outside a worker (a send, a close, a posted message) go
// to the engine's queue, and the eventfd wakes one waiting worker for them;
// those made on a worker wait in the queue for that worker's next Dequeue.
//
// A worker that asked for it (SpinNextWait) polls the set for a while
// before its next wait blocks; one worker at a time, the others block as
// always (and one of them may still be woken for an event the poller
// takes: it finds nothing and sleeps again).
#include "os/Completion.h"

#include "os/posix/Error.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace TavrinBoard::os {

namespace {

// What the calling thread asked its next wait to poll (SpinNextWait).
thread_local int64_t t_spinNext = 0;

constexpr int kOpConnect = 1;
constexpr int kOpRecv = 2;
constexpr int kOpSend = 3;

bool MakeAddress(const char* ipv4, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return ipv4 && inet_pton(AF_INET, ipv4, &out->sin_addr) == 1;
}

int NewDescriptor(const SocketBuffers& buffers) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (buffers.sendBytes > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffers.sendBytes, sizeof buffers.sendBytes);
    }
    if (buffers.receiveBytes > 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffers.receiveBytes, sizeof buffers.receiveBytes);
    }
  }
  return fd;
}

struct PendingSend {
  Overlapped* op;
  const char* data;
  uint32_t length;
  uint32_t sent;
};

struct PosixSocket {
  SocketHandle id = kNoSocket;
  std::mutex sendLock;  // a direct send's system call; taken before `lock`
  std::mutex lock;
  int fd = -1;
  SocketBuffers buffers;  // given again to a fresh descriptor
  bool closed = false;
  bool associated = false;
  uintptr_t key = 0;
  bool connected = false;
  bool bound = false;
  sockaddr_in local{};
  bool registered = false;  // the descriptor is in the epoll set
  uint32_t armed = 0;       // events it is armed for; 0 = disarmed (one-shot fired)

  Overlapped* connectOp = nullptr;
  bool connectEstablished = false;
  const char* connectData = nullptr;
  uint32_t connectLength = 0;
  uint32_t connectSent = 0;

  Overlapped* recvOp = nullptr;
  char* recvBuffer = nullptr;
  uint32_t recvLength = 0;

  std::deque<PendingSend> sends;
};

using SocketPtr = std::shared_ptr<PosixSocket>;

class PosixEngine final : public CompletionEngine {
 public:
  PosixEngine(int epfd, int wakefd) : epfd_(epfd), wakefd_(wakefd) {
    epoll_event ev{};
    ev.events = EPOLLIN;  // level-triggered: stays ready until a worker reads it
    ev.data.u64 = 0;      // socket numbers start at 1
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
  }

  ~PosixEngine() override {
    std::unordered_map<SocketHandle, SocketPtr> rest;
    {
      std::lock_guard<std::mutex> g(tableLock_);
      rest.swap(table_);
    }
    for (auto& entry : rest) {
      std::lock_guard<std::mutex> g(entry.second->lock);
      if (entry.second->fd >= 0) ::close(entry.second->fd);
      entry.second->fd = -1;
      entry.second->closed = true;
    }
    ::close(epfd_);
    ::close(wakefd_);
  }

  bool LoadExtension(SocketHandle, Extension, int* error) override {
    if (error) *error = 0;
    return true;
  }
  bool HasExtension(Extension) const override { return true; }

  SocketHandle CreateSocket(const SocketBuffers& buffers, int* error) override {
    int fd = NewDescriptor(buffers);
    if (fd < 0) {
      if (error) *error = FromErrno(errno);
      return kNoSocket;
    }
    auto s = std::make_shared<PosixSocket>();
    s->fd = fd;
    s->buffers = buffers;
    std::lock_guard<std::mutex> g(tableLock_);
    s->id = nextId_++;
    table_[s->id] = s;
    if (error) *error = 0;
    return s->id;
  }

  bool Associate(SocketHandle socket, uintptr_t key, int* error) override {
    SocketPtr s = Find(socket);
    if (!s) return Fail(error, kErrorNotSocket);
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return Fail(error, kErrorNotSocket);
    s->associated = true;
    s->key = key;
    if (error) *error = 0;
    return true;
  }

  bool Bind(SocketHandle socket, const char* ipv4, uint16_t port, int* error) override {
    SocketPtr s = Find(socket);
    if (!s) return Fail(error, kErrorNotSocket);
    sockaddr_in addr;
    if (!MakeAddress(ipv4, port, &addr)) return Fail(error, kErrorInvalidArgument);
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return Fail(error, kErrorNotSocket);
    if (::bind(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return Fail(error, FromErrno(errno));
    }
    socklen_t len = sizeof s->local;
    ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&s->local), &len);
    s->bound = true;
    if (error) *error = kErrorNone;
    return true;
  }

  bool ConnectWithData(SocketHandle socket, const char* ipv4, uint16_t port, const char* data,
                       uint32_t length, Overlapped* op, int* error) override {
    SocketPtr s = Find(socket);
    if (!s) return Fail(error, kErrorNotSocket);
    sockaddr_in addr;
    if (!op || !MakeAddress(ipv4, port, &addr)) return Fail(error, kErrorInvalidArgument);
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return Fail(error, kErrorNotSocket);
    if (!s->associated) return Fail(error, kErrorInvalidArgument);
    if (s->connected) return Fail(error, kErrorIsConnected);
    if (s->connectOp) return Fail(error, kErrorAlready);
    op->socket = socket;
    op->operation = kOpConnect;
    s->connectOp = op;
    s->connectEstablished = false;
    s->connectData = data;
    s->connectLength = data ? length : 0;
    s->connectSent = 0;
    int r = ::connect(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int e = r == 0 ? 0 : errno;
    if (r == 0) {
      s->connectEstablished = true;
      DriveConnect(*s);
    } else if (e == EINPROGRESS || e == EINTR) {
      // completes on a worker
    } else if (e == ECONNREFUSED || e == ETIMEDOUT || e == ENETUNREACH || e == EHOSTUNREACH ||
               e == ECONNRESET || e == ECONNABORTED) {
      // An outcome of the attempt, reported like any other: as a completion.
      FailConnect(*s, FromErrno(e));
    } else {
      s->connectOp = nullptr;
      return Fail(error, FromErrno(e));
    }
    Rearm(*s);
    if (error) *error = kErrorPending;
    return true;
  }

  bool Recv(SocketHandle socket, char* buffer, uint32_t length, Overlapped* op,
            int* error) override {
    SocketPtr s = Find(socket);
    if (!s) return Fail(error, kErrorNotSocket);
    if (!op || (!buffer && length)) return Fail(error, kErrorInvalidArgument);
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return Fail(error, kErrorNotSocket);
    if (!s->associated) return Fail(error, kErrorInvalidArgument);
    if (!s->connected) return Fail(error, kErrorNotConnected);
    if (s->recvOp) return Fail(error, kErrorAlready);
    op->socket = socket;
    op->operation = kOpRecv;
    s->recvOp = op;
    s->recvBuffer = buffer;
    s->recvLength = length;
    DriveRecv(*s);
    Rearm(*s);
    if (error) *error = kErrorPending;
    return true;
  }

  bool Send(SocketHandle socket, const char* data, uint32_t length, Overlapped* op,
            int* error) override {
    SocketPtr s = Find(socket);
    if (!s) return Fail(error, kErrorNotSocket);
    if (!op || (!data && length)) return Fail(error, kErrorInvalidArgument);
    std::lock_guard<std::mutex> sending(s->sendLock);
    std::unique_lock<std::mutex> g(s->lock);
    if (s->closed) return Fail(error, kErrorNotSocket);
    if (!s->associated) return Fail(error, kErrorInvalidArgument);
    if (!s->connected) return Fail(error, kErrorNotConnected);
    op->socket = socket;
    op->operation = kOpSend;
    uint32_t sent = 0;
    if (s->sends.empty()) {
      // Nothing queued before it: try at once, with only the send lock held
      // (nothing is queued meanwhile: queuing takes the send lock, and the
      // close too, so the descriptor stays open). Sent whole, it is done
      // here and no completion follows.
      const int fd = s->fd;
      g.unlock();
      while (sent < length) {
        ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // would block, or an error that DriveSends reports
        }
      }
      if (sent == length) {
        if (error) *error = kErrorNone;
        return true;
      }
      g.lock();
      if (s->closed) return Fail(error, kErrorNotSocket);
    }
    s->sends.push_back({op, data, length, sent});
    if (s->sends.size() == 1) DriveSends(*s);
    Rearm(*s);
    if (error) *error = kErrorPending;
    return true;
  }

  bool Probe(SocketHandle socket) override {
    SocketPtr s = Find(socket);
    if (!s) return false;
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return false;
    return ::send(s->fd, "", 0, MSG_NOSIGNAL | MSG_DONTWAIT) == 0;
  }

  void Shutdown(SocketHandle socket) override {
    SocketPtr s = Find(socket);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->lock);
    if (!s->closed) ::shutdown(s->fd, SHUT_RDWR);
  }

  void Close(SocketHandle socket) override {
    SocketPtr s;
    {
      std::lock_guard<std::mutex> g(tableLock_);
      auto it = table_.find(socket);
      if (it == table_.end()) return;
      s = it->second;
      table_.erase(it);
    }
    std::lock_guard<std::mutex> sending(s->sendLock);  // no direct send left on the descriptor
    std::lock_guard<std::mutex> g(s->lock);
    if (s->closed) return;
    s->closed = true;
    if (s->registered) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, s->fd, nullptr);
    s->registered = false;
    s->armed = 0;
    ::close(s->fd);
    s->fd = -1;
    if (s->connectOp) Complete(*s, s->connectOp, false, 0, kErrorAborted);
    s->connectOp = nullptr;
    if (s->recvOp) Complete(*s, s->recvOp, false, 0, kErrorAborted);
    s->recvOp = nullptr;
    for (const PendingSend& p : s->sends) Complete(*s, p.op, false, p.sent, kErrorAborted);
    s->sends.clear();
  }

  bool Post(uintptr_t key) override {
    Push(Completion{true, 0, 0, key, nullptr});
    return true;
  }

  void Dequeue(Completion* completion) override {
    t_worker = this;
    epoll_event events[kEventsPerWait];
    for (;;) {
      {
        std::lock_guard<std::mutex> g(queueLock_);
        if (!queue_.empty()) {
          *completion = queue_.front();
          queue_.pop_front();
          return;
        }
      }
      int n = Poll(events);
      if (n == 0) continue;  // the spin found nothing: look at the queue, then block
      if (n < 0) {
        if (errno == EINTR) continue;
        completion->ok = false;  // the set itself failed
        completion->bytes = 0;
        completion->error = FromErrno(errno);
        completion->key = 0;
        completion->record = nullptr;
        return;
      }
      for (int i = 0; i < n; ++i) {
        SocketHandle id = events[i].data.u64;
        if (id == 0) {
          // A completion was queued from outside: take the signal and look.
          uint64_t count = 0;
          ssize_t r = ::read(wakefd_, &count, sizeof count);
          (void)r;
          continue;
        }
        SocketPtr s = Find(id);
        if (!s) continue;  // closed meanwhile
        std::lock_guard<std::mutex> g(s->lock);
        s->armed = 0;  // one-shot: the event disarmed it
        if (!s->closed) Handle(*s, events[i].events);
      }
    }
  }

 private:
  static bool Fail(int* error, int code) {
    if (error) *error = code;
    return false;
  }

  static int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // One wait for events: blocking, or, when the thread asked for it
  // (SpinNextWait) and no other worker polls, polling for up to the time it
  // asked. Past kSpinAlone the poller yields the processor between polls,
  // so that threads woken on its processor are not held off. 0 when the
  // spin ended with nothing; the caller looks at its queue and calls again,
  // and then blocks.
  int Poll(epoll_event* events) {
    const int64_t spin = t_spinNext;
    t_spinNext = 0;
    if (spin <= 0 || spinning_.exchange(true, std::memory_order_acq_rel)) {
      return ::epoll_wait(epfd_, events, kEventsPerWait, -1);
    }
    const int64_t start = NowUs();
    int n = 0;
    for (;;) {
      n = ::epoll_wait(epfd_, events, kEventsPerWait, 0);
      if (n != 0) break;
      const int64_t now = NowUs();
      if (now - start >= spin) break;
      if (now - start >= kSpinAloneUs) std::this_thread::yield();
    }
    spinning_.store(false, std::memory_order_release);
    return n;
  }

  SocketPtr Find(SocketHandle socket) {
    std::lock_guard<std::mutex> g(tableLock_);
    auto it = table_.find(socket);
    return it == table_.end() ? nullptr : it->second;
  }

  // Queues a completion. On a worker of this engine it waits for that
  // worker's next Dequeue; elsewhere the eventfd wakes a waiting worker.
  void Push(const Completion& c) {
    {
      std::lock_guard<std::mutex> g(queueLock_);
      queue_.push_back(c);
    }
    if (t_worker != this) {
      uint64_t one = 1;
      ssize_t w = ::write(wakefd_, &one, sizeof one);
      (void)w;
    }
  }

  // The helpers below run with s.lock held.
  void Complete(PosixSocket& s, Overlapped* op, bool ok, uint32_t bytes, int error) {
    if (!s.associated) return;  // nowhere to report to
    Push(Completion{ok, bytes, ok ? 0 : error, s.key, op->record});
  }

  // Arms the socket, one-shot, for exactly the events that its pending
  // operations wait for; with none pending it stays disarmed in the set.
  void Rearm(PosixSocket& s) {
    if (s.closed) return;
    uint32_t want = 0;
    if (s.recvOp) want |= EPOLLIN | EPOLLRDHUP;
    if (s.connectOp || !s.sends.empty()) want |= EPOLLOUT;
    if (want == s.armed) return;
    if (want == 0) {
      // Armed for something no longer pending: disarm (stays in the set).
      epoll_event ev{};
      ev.events = EPOLLONESHOT;
      ev.data.u64 = s.id;
      ::epoll_ctl(epfd_, EPOLL_CTL_MOD, s.fd, &ev);
      s.armed = 0;
      return;
    }
    epoll_event ev{};
    ev.events = want | EPOLLONESHOT;
    ev.data.u64 = s.id;
    if (!s.registered) {
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, s.fd, &ev);
      s.registered = true;
    } else {
      ::epoll_ctl(epfd_, EPOLL_CTL_MOD, s.fd, &ev);
    }
    s.armed = want;
  }

  // A failed connect leaves a Linux socket that refuses further connects and
  // drops its binding; the socket gets a fresh descriptor bound to the same
  // local address, so the caller may simply connect again.
  void FailConnect(PosixSocket& s, int error) {
    Overlapped* op = s.connectOp;
    s.connectOp = nullptr;
    int fd = NewDescriptor(s.buffers);
    if (fd >= 0) {
      if (s.registered) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, s.fd, nullptr);
      s.registered = false;
      s.armed = 0;
      ::close(s.fd);
      s.fd = fd;
      if (s.bound && ::bind(fd, reinterpret_cast<sockaddr*>(&s.local), sizeof s.local) != 0) {
        s.bound = false;
      }
    }
    Complete(s, op, false, 0, error);
  }

  // Sends the connect's first data once the connection stands.
  void DriveConnect(PosixSocket& s) {
    while (s.connectSent < s.connectLength) {
      ssize_t n = ::send(s.fd, s.connectData + s.connectSent, s.connectLength - s.connectSent,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        s.connectSent += static_cast<uint32_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
      } else {
        FailConnect(s, FromErrno(n < 0 ? errno : EPIPE));
        return;
      }
    }
    Overlapped* op = s.connectOp;
    s.connectOp = nullptr;
    s.connected = true;
    Complete(s, op, true, s.connectLength, 0);
  }

  void DriveRecv(PosixSocket& s) {
    ssize_t n = ::recv(s.fd, s.recvBuffer, s.recvLength, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Overlapped* op = s.recvOp;
    s.recvOp = nullptr;
    if (n >= 0) {
      Complete(s, op, true, static_cast<uint32_t>(n), 0);
    } else {
      Complete(s, op, false, 0, FromErrno(errno));
    }
  }

  void DriveSends(PosixSocket& s) {
    while (!s.sends.empty()) {
      PendingSend& p = s.sends.front();
      if (p.sent < p.length) {
        ssize_t n =
            ::send(s.fd, p.data + p.sent, p.length - p.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n < 0) {
          Complete(s, p.op, false, p.sent, FromErrno(errno));
          s.sends.pop_front();
          continue;
        }
        p.sent += static_cast<uint32_t>(n);
        if (p.sent < p.length) continue;
      }
      Complete(s, p.op, true, p.length, 0);
      s.sends.pop_front();
    }
  }

  void Handle(PosixSocket& s, uint32_t events) {
    if (s.connectOp && !s.connectEstablished) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      sockaddr_in peer;
      socklen_t plen = sizeof peer;
      if (err != 0) {
        FailConnect(s, FromErrno(err));
      } else if (::getpeername(s.fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
        s.connectEstablished = true;
      } else if (events & (EPOLLERR | EPOLLHUP)) {
        FailConnect(s, kErrorNotConnected);
      }
    }
    if (s.connectOp && s.connectEstablished) DriveConnect(s);
    if (s.recvOp && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) DriveRecv(s);
    if (!s.sends.empty() && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) DriveSends(s);
    Rearm(s);
  }

  static constexpr int kEventsPerWait = 16;
  static constexpr int64_t kSpinAloneUs = 10;
  // The engine whose Dequeue runs on this thread (a worker), if any.
  static thread_local PosixEngine* t_worker;

  // A worker polls now: the others block.
  std::atomic<bool> spinning_{false};

  const int epfd_;
  const int wakefd_;

  std::mutex tableLock_;
  std::unordered_map<SocketHandle, SocketPtr> table_;
  SocketHandle nextId_ = 1;

  std::mutex queueLock_;
  std::deque<Completion> queue_;
};

thread_local PosixEngine* PosixEngine::t_worker = nullptr;

}  // namespace

CompletionEngine::~CompletionEngine() = default;

void SpinNextWait(int microseconds) { t_spinNext = microseconds > 0 ? microseconds : 0; }

std::unique_ptr<CompletionEngine> CompletionEngine::Create(int* error) {
  int epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) {
    if (error) *error = FromErrno(errno);
    return nullptr;
  }
  // A semaphore: each queued completion lets one more worker wake.
  int wakefd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  if (wakefd < 0) {
    if (error) *error = FromErrno(errno);
    ::close(epfd);
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<CompletionEngine>(new PosixEngine(epfd, wakefd));
}

bool NetStartup(int* error) {
  if (error) *error = 0;
  return true;
}

void NetCleanup() {}

int ProcessorCount() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) n = static_cast<long>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : static_cast<int>(n);
}

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace TavrinBoard::os
