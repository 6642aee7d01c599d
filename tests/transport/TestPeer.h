// A small loopback TCP peer for the transport tests: a listener that accepts
// the channel's connections, reads its frames and sends raw bytes back, so a
// test can play a router that behaves or misbehaves. Blocking sockets with
// time-outs; Winsock or BSD sockets behind one interface.
#pragma once

#include "wire/StringBuf.h"

#include <cstdint>
#include <memory>
#include <string>

namespace transport_test {

class PeerConnection {
 public:
  explicit PeerConnection(intptr_t socket);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Reads the next frame's payload ("\n" digits "\n" payload), cut as every
  // side of the bus cuts frames. False on time-out, on a closed connection
  // or on bytes that are not a frame.
  bool ReadFrame(std::string* payload, int timeoutMs = 20000);
  // Writes all bytes; false when the connection failed.
  bool Send(const std::string& bytes);
  // True once the other side has closed (reads return end of stream).
  bool WaitClosed(int timeoutMs = 20000);
  void Close();
  // Closes with a reset (no orderly end): what was sent before still
  // reaches the other side's receive buffer.
  void Reset();
  // Local port of the peer's side of the connection's other end (the
  // channel's bound port).
  int RemotePort() const;

 private:
  bool Fill(int timeoutMs);
  intptr_t socket_;
  TavrinBoard::StringBuf buffer_;
};

class PeerListener {
 public:
  PeerListener();
  ~PeerListener();
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free one); false on failure. After
  // Bind, listens on the bound socket (port 0 or the bound port).
  bool Listen(int port = 0);
  // Binds 127.0.0.1:port (0 picks a free one) and keeps it without
  // listening: connections to it are refused, and no other socket can take
  // the port while it is held (no address reuse). The certain absent peer.
  bool Bind(int port = 0);
  int Port() const { return port_; }
  std::string Address() const;  // "tcp://127.0.0.1:PORT"
  // The next connection, or null after timeoutMs.
  std::unique_ptr<PeerConnection> Accept(int timeoutMs = 20000);
  void Close();

 private:
  intptr_t socket_;
  int port_ = 0;
  bool listening_ = false;
};

// A loopback port that nobody listens on right now; another process may take
// it at any moment. For a peer that must stay absent, hold a port with
// PeerListener::Bind instead.
int UnusedPort();

// "\n" + length + "\n" + payload.
std::string Frame(const std::string& payload);

}  // namespace transport_test
