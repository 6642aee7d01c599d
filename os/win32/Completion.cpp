// Windows completion engine: an I/O completion port with ConnectEx, WSARecv
// and WSASend, the extension functions loaded through WSAIoctl.
//
// Where every TCP provider of the system hands out real handles (no layered
// provider in between, which could still queue completions), a socket is
// set to skip the port when an operation succeeds at once: a send done at
// once then has no completion (as on POSIX), while a receive or connect done
// at once is queued on the port by the engine itself, so those keep one
// completion each. Not under Wine, which loses such sends now and then.
#include "os/Completion.h"

#include "os/Sync.h"
#include "os/win32/Error.h"

#include <winsock2.h>
#include <windows.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <cstddef>

namespace TavrinBoard::os {

namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(Overlapped::system), "OVERLAPPED does not fit");
static_assert(offsetof(Overlapped, system) == 0, "OVERLAPPED must come first");

constexpr int kOpConnect = 1;
constexpr int kOpRecv = 2;
constexpr int kOpSend = 3;

SOCKET ToSocket(SocketHandle s) { return static_cast<SOCKET>(s); }

OVERLAPPED* Prepare(Overlapped* op, SocketHandle socket, int operation) {
  ZeroMemory(op->system, sizeof op->system);
  op->socket = socket;
  op->operation = operation;
  return reinterpret_cast<OVERLAPPED*>(op->system);
}

bool MakeAddress(const char* ipv4, uint16_t port, sockaddr_in* out) {
  ZeroMemory(out, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return ipv4 && inet_pton(AF_INET, ipv4, &out->sin_addr) == 1;
}

bool Started(BOOL done, int* error) {
  if (done) {
    if (error) *error = 0;
    return true;
  }
  int e = FromWin32(WSAGetLastError());
  if (error) *error = e;
  return e == kErrorPending;
}

// True when every TCP provider is an installable file system provider: only
// then does skipping the port on immediate success work for every socket.
bool AllTcpProvidersIfs() {
  INT protocols[] = {IPPROTO_TCP, 0};
  DWORD size = 0;
  if (WSAEnumProtocolsW(protocols, nullptr, &size) != SOCKET_ERROR ||
      WSAGetLastError() != WSAENOBUFS || size == 0) {
    return false;
  }
  std::vector<unsigned char> buffer(size);
  auto* info = reinterpret_cast<WSAPROTOCOL_INFOW*>(buffer.data());
  const int n = WSAEnumProtocolsW(protocols, info, &size);
  if (n == SOCKET_ERROR || n < 1) return false;
  for (int i = 0; i < n; ++i) {
    if (!(info[i].dwServiceFlags1 & XP1_IFS_HANDLES)) return false;
  }
  return true;
}

// Wine exports its version from ntdll. Its sockets that skip the port now
// and then lose a whole send they reported done at once (concurrent senders
// on one loopback connection, Wine 8), even with every send and probe of the
// socket serialised and the send's buffer kept alive: there every operation
// keeps its completion, as with a layered provider.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32Engine final : public CompletionEngine {
 public:
  explicit Win32Engine(HANDLE port)
      : port_(port), skipAllowed_(AllTcpProvidersIfs() && !UnderWine()) {}
  ~Win32Engine() override { CloseHandle(port_); }

  bool LoadExtension(SocketHandle socket, Extension which, int* error) override {
    GUID guid;
    void** slot;
    switch (which) {
      case Extension::ConnectEx: {
        GUID g = WSAID_CONNECTEX;
        guid = g;
        slot = reinterpret_cast<void**>(&connectEx_);
        break;
      }
      case Extension::AcceptEx: {
        GUID g = WSAID_ACCEPTEX;
        guid = g;
        slot = reinterpret_cast<void**>(&acceptEx_);
        break;
      }
      default: {
        GUID g = WSAID_GETACCEPTEXSOCKADDRS;
        guid = g;
        slot = reinterpret_cast<void**>(&getAcceptExSockAddrs_);
        break;
      }
    }
    void* fn = nullptr;
    DWORD got = 0;
    if (WSAIoctl(ToSocket(socket), SIO_GET_EXTENSION_FUNCTION_POINTER, &guid, sizeof guid, &fn,
                 sizeof fn, &got, nullptr, nullptr) == SOCKET_ERROR ||
        !fn) {
      if (error) *error = FromWin32(WSAGetLastError());
      return false;
    }
    *slot = fn;
    if (error) *error = 0;
    return true;
  }

  bool HasExtension(Extension which) const override {
    switch (which) {
      case Extension::ConnectEx: return connectEx_ != nullptr;
      case Extension::AcceptEx: return acceptEx_ != nullptr;
      default: return getAcceptExSockAddrs_ != nullptr;
    }
  }

  SocketHandle CreateSocket(const SocketBuffers& buffers, int* error) override {
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
      if (error) *error = FromWin32(WSAGetLastError());
      return kNoSocket;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (buffers.sendBytes > 0) {
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffers.sendBytes),
                 sizeof buffers.sendBytes);
    }
    if (buffers.receiveBytes > 0) {
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffers.receiveBytes),
                 sizeof buffers.receiveBytes);
    }
    if (error) *error = 0;
    return static_cast<SocketHandle>(s);
  }

  bool Associate(SocketHandle socket, uintptr_t key, int* error) override {
    const HANDLE handle = reinterpret_cast<HANDLE>(ToSocket(socket));
    if (!CreateIoCompletionPort(handle, port_, static_cast<ULONG_PTR>(key), 0)) {
      if (error) *error = FromWin32(GetLastError());
      return false;
    }
    const bool skip = skipAllowed_ &&
                      SetFileCompletionNotificationModes(handle, FILE_SKIP_COMPLETION_PORT_ON_SUCCESS);
    {
      std::lock_guard<Mutex> lock(socketsLock_);
      sockets_[socket] = SocketMode{static_cast<ULONG_PTR>(key), skip};
    }
    if (error) *error = 0;
    return true;
  }

  bool Bind(SocketHandle socket, const char* ipv4, uint16_t port, int* error) override {
    sockaddr_in addr;
    if (!MakeAddress(ipv4, port, &addr)) {
      if (error) *error = kErrorInvalidArgument;
      return false;
    }
    if (bind(ToSocket(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
      if (error) *error = FromWin32(WSAGetLastError());
      return false;
    }
    if (error) *error = kErrorNone;
    return true;
  }

  bool ConnectWithData(SocketHandle socket, const char* ipv4, uint16_t port, const char* data,
                       uint32_t length, Overlapped* op, int* error) override {
    sockaddr_in addr;
    if (!op || !MakeAddress(ipv4, port, &addr)) {
      if (error) *error = kErrorInvalidArgument;
      return false;
    }
    if (!connectEx_) {
      if (error) *error = kErrorNotSupported;
      return false;
    }
    DWORD sent = 0;
    OVERLAPPED* ov = Prepare(op, socket, kOpConnect);
    BOOL done = connectEx_(ToSocket(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr,
                           const_cast<char*>(data), data ? length : 0, &sent, ov);
    if (!done && FromWin32(WSAGetLastError()) == kErrorConnectionAborted) {
      // A socket whose previous connect failed may first report the end of
      // that attempt (Wine on Linux sockets); the next start then works.
      ov = Prepare(op, socket, kOpConnect);
      done = connectEx_(ToSocket(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr,
                        const_cast<char*>(data), data ? length : 0, &sent, ov);
    }
    if (done) QueueImmediate(socket, sent, ov);
    return Started(done, error);
  }

  bool Recv(SocketHandle socket, char* buffer, uint32_t length, Overlapped* op,
            int* error) override {
    WSABUF buf;
    buf.len = length;
    buf.buf = buffer;
    DWORD flags = 0;
    DWORD got = 0;
    OVERLAPPED* ov = Prepare(op, socket, kOpRecv);
    int r = WSARecv(ToSocket(socket), &buf, 1, &got, &flags, ov, nullptr);
    if (r == 0) QueueImmediate(socket, got, ov);
    return Started(r == 0, error);
  }

  bool Send(SocketHandle socket, const char* data, uint32_t length, Overlapped* op,
            int* error) override {
    WSABUF buf;
    buf.len = length;
    buf.buf = const_cast<char*>(data);
    DWORD sent = 0;
    OVERLAPPED* ov = Prepare(op, socket, kOpSend);
    int r = WSASend(ToSocket(socket), &buf, 1, &sent, 0, ov, nullptr);
    if (!Started(r == 0, error)) return false;
    // Done at once on a socket that skips the port: no completion follows.
    if (error) *error = r == 0 && Skips(socket) ? kErrorNone : kErrorPending;
    return true;
  }

  bool Probe(SocketHandle socket) override {
    return send(ToSocket(socket), "", 0, 0) != SOCKET_ERROR;
  }

  void Shutdown(SocketHandle socket) override { shutdown(ToSocket(socket), SD_BOTH); }

  void Close(SocketHandle socket) override {
    {
      std::lock_guard<Mutex> lock(socketsLock_);
      sockets_.erase(socket);
    }
    closesocket(ToSocket(socket));
  }

  bool Post(uintptr_t key) override {
    return PostQueuedCompletionStatus(port_, 0, static_cast<ULONG_PTR>(key), nullptr) != 0;
  }

  void Dequeue(Completion* completion) override {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &ov, INFINITE);
    int error = ok ? kErrorNone : FromWin32(GetLastError());
    completion->ok = ok != 0;
    completion->bytes = bytes;
    completion->error = error;
    completion->key = static_cast<uintptr_t>(key);
    completion->record = nullptr;
    if (ov) {
      Overlapped* op = reinterpret_cast<Overlapped*>(ov);
      completion->record = op->record;
      if (ok && op->operation == kOpConnect) {
        // Makes the ConnectEx socket a fully connected one (shutdown, getpeername).
        setsockopt(ToSocket(op->socket), SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
      }
    }
  }

 private:
  struct SocketMode {
    ULONG_PTR key = 0;
    bool skip = false;  // immediate successes do not reach the port
  };

  bool Skips(SocketHandle socket) {
    if (!skipAllowed_) return false;
    std::lock_guard<Mutex> lock(socketsLock_);
    auto it = sockets_.find(socket);
    return it != sockets_.end() && it->second.skip;
  }

  // An operation that succeeded at once on a socket that skips the port:
  // its completion is queued here, as the port would have done.
  void QueueImmediate(SocketHandle socket, DWORD bytes, OVERLAPPED* ov) {
    if (!skipAllowed_) return;
    ULONG_PTR key = 0;
    {
      std::lock_guard<Mutex> lock(socketsLock_);
      auto it = sockets_.find(socket);
      if (it == sockets_.end() || !it->second.skip) return;
      key = it->second.key;
    }
    PostQueuedCompletionStatus(port_, bytes, key, ov);
  }

  HANDLE port_;
  // The system's TCP providers, asked once per engine: may sockets skip the
  // port on immediate success?
  const bool skipAllowed_;
  Mutex socketsLock_;  // the slim lock: no kernel event when contended
  std::unordered_map<SocketHandle, SocketMode> sockets_;
  LPFN_CONNECTEX connectEx_ = nullptr;
  LPFN_ACCEPTEX acceptEx_ = nullptr;
  LPFN_GETACCEPTEXSOCKADDRS getAcceptExSockAddrs_ = nullptr;
};

}  // namespace

CompletionEngine::~CompletionEngine() = default;

std::unique_ptr<CompletionEngine> CompletionEngine::Create(int* error) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!port) {
    if (error) *error = FromWin32(GetLastError());
    return nullptr;
  }
  if (error) *error = 0;
  return std::unique_ptr<CompletionEngine>(new Win32Engine(port));
}

bool NetStartup(int* error) {
  WSADATA data;
  int r = FromWin32(WSAStartup(MAKEWORD(2, 2), &data));
  if (error) *error = r;
  return r == 0;
}

void NetCleanup() { WSACleanup(); }

int ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}

int CurrentThreadId() { return static_cast<int>(GetCurrentThreadId()); }

}  // namespace TavrinBoard::os
