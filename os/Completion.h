// The completion engine: overlapped TCP socket operations whose results are
// collected by a fixed pool of worker threads.
//
// A caller starts an operation (connect with first data, receive, send) on a
// socket that it has associated with the engine under a key. Starting either
// fails at once (false, error set, nothing will follow) or succeeds (true),
// and then exactly one completion (ok, bytes, error, key, record) is handed
// to one caller of Dequeue, usually a worker thread. Closing a socket makes
// its outstanding operations complete with kErrorAborted.
//
// Windows: an I/O completion port with ConnectEx, WSARecv and WSASend.
// POSIX: the threads in Dequeue wait in epoll themselves, perform the
// non-blocking I/O of the events they get and hand back the same
// completions. Error numbers are those of os/Error.h on both targets.
#pragma once

#include "os/Error.h"

#include <cstdint>
#include <memory>

namespace TavrinBoard::os {

// A socket of the engine; 0 means none. On Windows the SOCKET value itself.
// On POSIX a number that is never reused within the process, so a socket
// that was closed can never be mistaken for a later one that got the same
// descriptor number.
using SocketHandle = uint64_t;
constexpr SocketHandle kNoSocket = 0;

// The per-operation block. Embed one in each operation record, set `record`
// to the value the completion should carry, and keep the block in place and
// untouched from the start of an operation until its completion has been
// dequeued. One block serves one operation at a time.
struct Overlapped {
  alignas(8) unsigned char system[32] = {};  // Windows OVERLAPPED; must stay first
  void* record = nullptr;                    // handed back in Completion::record
  // Engine bookkeeping, written when an operation starts.
  SocketHandle socket = kNoSocket;
  int operation = 0;
};

// One finished operation, or a message from Post (record null).
struct Completion {
  bool ok = false;      // the operation succeeded
  uint32_t bytes = 0;   // bytes transferred (a receive of 0 bytes: the peer closed)
  int error = 0;        // error number when !ok, else 0
  uintptr_t key = 0;    // the socket's key, or the posted key
  void* record = nullptr;
};

// The sizes of a socket's system send and receive buffers, in bytes; 0 keeps
// the system's default. Linux books twice the size asked for (half of it for
// its own bookkeeping).
struct SocketBuffers {
  int sendBytes = 0;
  int receiveBytes = 0;
};

// Socket extension functions that Windows loads per provider.
enum class Extension { ConnectEx, AcceptEx, GetAcceptExSockAddrs };

class CompletionEngine {
 public:
  // Creates an engine with no sockets. Null and *error set on failure.
  // Windows: CreateIoCompletionPort with no file and concurrency 0.
  static std::unique_ptr<CompletionEngine> Create(int* error);

  // Destroy only once no thread is inside Dequeue and every socket's last
  // use has returned. Sockets still open are closed; completions not yet
  // dequeued are dropped.
  virtual ~CompletionEngine();

  // Loads one extension function with the given socket (WSAIoctl with
  // SIO_GET_EXTENSION_FUNCTION_POINTER). True when it is loaded (at once on
  // POSIX, which needs none); false and *error (socket error) otherwise.
  // Any thread; does not block.
  virtual bool LoadExtension(SocketHandle socket, Extension which, int* error) = 0;
  virtual bool HasExtension(Extension which) const = 0;

  // A new IPv4 TCP socket for overlapped use, with Nagle's delay turned off
  // (frames are small and answered at once) and the system's send and
  // receive buffers set to buffers (SO_SNDBUF / SO_RCVBUF; a size of 0 keeps
  // the system's default, which on Linux grows on its own up to several
  // MiB). A size the system refuses is left at its default, silently: the
  // socket still works. kNoSocket and *error on failure.
  virtual SocketHandle CreateSocket(const SocketBuffers& buffers, int* error) = 0;

  // Routes the socket's completions to this engine under key. False and
  // *error on failure. Once per socket, before its first operation.
  virtual bool Associate(SocketHandle socket, uintptr_t key, int* error) = 0;

  // Binds the socket to an IPv4 address and port. True when bound; false
  // and *error otherwise (kErrorAddressInUse when the port is taken). Any
  // thread; does not block.
  virtual bool Bind(SocketHandle socket, const char* ipv4, uint16_t port, int* error) = 0;

  // Connects and, once connected, sends data[0, length) (ConnectEx). The
  // socket must be bound. Completes ok with the bytes sent, or with an error
  // (kErrorConnectionRefused when nobody listens). After a failed connect the
  // same socket may connect again and keeps its local port where possible.
  virtual bool ConnectWithData(SocketHandle socket, const char* ipv4, uint16_t port,
                               const char* data, uint32_t length, Overlapped* op,
                               int* error) = 0;

  // Receives up to length bytes into buffer (WSARecv). Completes with the
  // bytes received; 0 bytes with ok means the peer closed the connection.
  // At most one receive per socket at a time.
  virtual bool Recv(SocketHandle socket, char* buffer, uint32_t length, Overlapped* op,
                    int* error) = 0;

  // Sends data[0, length) (WSASend). The whole buffer goes out before the
  // send completes ok; sends on one socket go out in the order they were
  // started and never interleave. Fails at once with kErrorNotConnected when
  // the socket is not connected. True with *error kErrorNone: the whole
  // buffer went out already and no completion follows (POSIX, when nothing
  // was queued before it and the socket took it all; Windows, when it
  // completed at once on a socket that skips the port on success); true with
  // kErrorPending: the completion follows. Any thread.
  virtual bool Send(SocketHandle socket, const char* data, uint32_t length, Overlapped* op,
                    int* error) = 0;

  // Zero-byte send: true when the socket still works. Any thread; no block.
  virtual bool Probe(SocketHandle socket) = 0;

  // Shuts both directions down; a pending receive then completes.
  virtual void Shutdown(SocketHandle socket) = 0;

  // Closes the socket; its pending operations complete with kErrorAborted.
  virtual void Close(SocketHandle socket) = 0;

  // Queues a message with zero bytes, ok, the key and no record. Any thread.
  virtual bool Post(uintptr_t key) = 0;

  // Blocks until the next completion and returns it. A failure of the port
  // (the epoll set) itself yields ok false and a null record. On POSIX the
  // I/O of the events a caller gets runs inside its Dequeue, and completions
  // that the caller's own calls make (a receive that finds data at once) are
  // handed to its next Dequeue.
  virtual void Dequeue(Completion* completion) = 0;
};

// Asks that the calling thread's next Dequeue, when nothing is ready, poll
// for up to microseconds before it blocks (when no other thread of the
// engine polls then): a worker that has just answered a request on its own
// expects the next one within about a round trip, and a thread that is
// still running takes it without the wake-up of a sleeping one (tens of
// microseconds on an idle processor of a virtual machine). The poll yields
// the processor to other threads past its first microseconds. Applies to
// one wait, then lapses. Calling thread; never blocks. POSIX; Windows
// ignores it (the worker waits in the completion port as always).
#if defined(_WIN32)
inline void SpinNextWait(int) {}
#else
void SpinNextWait(int microseconds);
#endif

// The socket library is usable between NetStartup and NetCleanup
// (WSAStartup 2.2 / WSACleanup; nothing on POSIX). Calls nest.
bool NetStartup(int* error);
void NetCleanup();

// Number of processors of the machine (GetSystemInfo); at least 1.
int ProcessorCount();

// The system's number of the calling thread, as shown in log lines.
int CurrentThreadId();

}  // namespace TavrinBoard::os
