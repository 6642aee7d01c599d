#include "transport/TestPeer.h"

#include <mutex>
#include <random>

#include "wire/Frame.h"

#if defined(_WIN32)
#  include <winsock2.h>
#  include <ws2tcpip.h>
using SockLen = int;
#  define PEER_INVALID INVALID_SOCKET
#else
#  include <arpa/inet.h>
#  include <netinet/in.h>
#  include <netinet/tcp.h>
#  include <sys/select.h>
#  include <sys/socket.h>
#  include <unistd.h>
using SockLen = socklen_t;
#  define PEER_INVALID (-1)
#endif

#include <chrono>
#include <cstring>

namespace transport_test {

namespace {

#if defined(_WIN32)
using Native = SOCKET;
void CloseNative(Native s) { closesocket(s); }
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
};
void EnsureStartup() { static WinsockUser user; }
#else
using Native = int;
void CloseNative(Native s) { ::close(s); }
void EnsureStartup() {}
#endif

Native N(intptr_t s) { return static_cast<Native>(s); }
constexpr intptr_t kNone = static_cast<intptr_t>(PEER_INVALID);

// Waits until s is readable; false on time-out.
bool Readable(Native s, int timeoutMs) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv;
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  return a;
}

int Remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string Frame(const std::string& payload) { return TavrinBoard::wire::MakeFrame(payload); }

PeerConnection::PeerConnection(intptr_t socket) : socket_(socket) {
  int one = 1;
  ::setsockopt(N(socket_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
               sizeof one);
}

PeerConnection::~PeerConnection() { Close(); }

void PeerConnection::Close() {
  if (socket_ != kNone) CloseNative(N(socket_));
  socket_ = kNone;
}

void PeerConnection::Reset() {
  if (socket_ == kNone) return;
  linger hard{};
  hard.l_onoff = 1;
  hard.l_linger = 0;  // closing sends a reset instead of the orderly end
  setsockopt(N(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
             static_cast<SockLen>(sizeof hard));
  Close();
}

bool PeerConnection::Fill(int timeoutMs) {
  if (socket_ == kNone || !Readable(N(socket_), timeoutMs)) return false;
  char chunk[4096];
  int n = static_cast<int>(::recv(N(socket_), chunk, sizeof chunk, 0));
  if (n <= 0) return false;
  buffer_.Append(chunk, static_cast<size_t>(n));
  return true;
}

bool PeerConnection::ReadFrame(std::string* payload, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::string discarded;
    const bool taken = buffer_.TakePacket(*payload, discarded);
    if (!discarded.empty()) return false;  // the channel wrote something that is no frame
    if (taken) return true;
    if (!Fill(Remaining(deadline))) return false;
  }
}

bool PeerConnection::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = static_cast<int>(::send(N(socket_), bytes.data() + sent,
                                    static_cast<int>(bytes.size() - sent), 0));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool PeerConnection::WaitClosed(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (socket_ != kNone) {
    int left = Remaining(deadline);
    if (!Readable(N(socket_), left)) return false;
    char chunk[4096];
    int n = static_cast<int>(::recv(N(socket_), chunk, sizeof chunk, 0));
    if (n <= 0) return true;
    buffer_.Append(chunk, static_cast<size_t>(n));
    if (left == 0) return false;
  }
  return true;
}

int PeerConnection::RemotePort() const {
  sockaddr_in a;
  SockLen len = sizeof a;
  if (::getpeername(N(socket_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

PeerListener::PeerListener() : socket_(kNone) { EnsureStartup(); }

PeerListener::~PeerListener() { Close(); }

// Ports for test peers come from below the system's ephemeral range
// (32768 and up on Linux, 49152 and up on Windows), never from port 0: the
// routers of suites running beside this one listen on ephemeral ports, and a
// plugin retrying a router that was just killed would otherwise find a peer of
// this suite that the system gave the same port, and register with it.
namespace {
constexpr int kFirstPeerPort = 20000;
constexpr int kPeerPorts = 12000;

int DrawPeerPort() {
  static std::mt19937 draw{std::random_device{}()};
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  return kFirstPeerPort + static_cast<int>(draw() % kPeerPorts);
}

// Binds s to port, or to a drawn free one when port is 0; returns the port or 0.
int BindPeerPort(Native s, int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int p = port != 0 ? port : DrawPeerPort();
    sockaddr_in a = Loopback(p);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return p;
    if (port != 0) return 0;
  }
  return 0;
}
}  // namespace

bool PeerListener::Listen(int port) {
  if (socket_ != kNone && !listening_ && (port == 0 || port == port_)) {
    // Bound by Bind: the port was held all along.
    if (::listen(N(socket_), 16) != 0) return false;
    listening_ = true;
    return true;
  }
  Close();
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == PEER_INVALID) return false;
#if !defined(_WIN32)
  int one = 1;  // lets a test listen again on a port it just released
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  const int bound = BindPeerPort(s, port);
  if (bound == 0 || ::listen(s, 16) != 0) {
    CloseNative(s);
    return false;
  }
  socket_ = static_cast<intptr_t>(s);
  port_ = bound;
  listening_ = true;
  return true;
}

bool PeerListener::Bind(int port) {
  Close();
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == PEER_INVALID) return false;
#if defined(_WIN32)
  BOOL exclusive = TRUE;  // nobody may bind it with address reuse either
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
#endif
  const int bound = BindPeerPort(s, port);
  if (bound == 0) {
    CloseNative(s);
    return false;
  }
  socket_ = static_cast<intptr_t>(s);
  port_ = bound;
  listening_ = false;
  return true;
}

std::string PeerListener::Address() const {
  return "tcp://127.0.0.1:" + std::to_string(port_);
}

std::unique_ptr<PeerConnection> PeerListener::Accept(int timeoutMs) {
  if (socket_ == kNone || !Readable(N(socket_), timeoutMs)) return nullptr;
  Native c = ::accept(N(socket_), nullptr, nullptr);
  if (c == PEER_INVALID) return nullptr;
  return std::make_unique<PeerConnection>(static_cast<intptr_t>(c));
}

void PeerListener::Close() {
  if (socket_ != kNone) CloseNative(N(socket_));
  socket_ = kNone;
  listening_ = false;
}

int UnusedPort() {
  EnsureStartup();
  Native s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  const int port = BindPeerPort(s, 0);
  CloseNative(s);
  return port;
}

}  // namespace transport_test
