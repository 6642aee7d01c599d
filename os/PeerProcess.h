// The program at the other end of a loopback TCP connection of this process:
// who a local peer really is, whatever it says on the wire.
//
// FindPeerProcess(ends, peer, error): `ends` are the two ends of a TCP
// connection accepted (or made) by this process, as this process sees them:
// its own address and port (local) and the peer's (remote), IPv4 in host
// byte order. The peer's socket is the one whose own end is `remote` and
// whose other end is `local`; its owning process is looked up:
// - Linux: the socket's inode and user through NETLINK_SOCK_DIAG (inet_diag,
//   an exact lookup of the connection), else from /proc/net/tcp; then the
//   process holding that inode among /proc/*/fd (only processes this one may
//   inspect, in practice those of its own user), and its program from
//   /proc/PID/exe. A Wine process (its program a Wine loader) runs the
//   Windows program its command line names: that program is the one
//   reported, as the Unix file the process has mapped when one matches its
//   name, else as the Windows path; `loader` then holds the Wine loader.
// - Windows: the owning process of the connection's row in
//   GetExtendedTcpTable (TCP_TABLE_OWNER_PID_CONNECTIONS) and its image path
//   from QueryFullProcessImageNameW (both on Windows 7 and later).
// Success: true, *peer filled (pid, program as a full path in UTF-8, the
// system's separators; loader as above or empty). Failure: false and a
// one-line reason in *error (no such connection, the owner cannot be seen or
// opened, the path cannot be read); *peer unchanged. A peer that is not on
// this machine, or whose process belongs to a user this process may not
// inspect, is a failure, never a guess.
//
// Any thread. Blocks only for the system calls: on Linux a scan of /proc
// that reads the descriptor lists of the user's processes (a few
// milliseconds on a busy machine), on Windows one copy of the TCP table.
#pragma once

#include <cstdint>
#include <string>

namespace TavrinBoard::os {

struct TcpEnds {
  uint32_t localAddress = 0;  // IPv4, host byte order (127.0.0.1 = 0x7f000001)
  uint16_t localPort = 0;
  uint32_t remoteAddress = 0;
  uint16_t remotePort = 0;
};

struct PeerProcess {
  unsigned long pid = 0;
  std::string program;  // full path of the program file
  std::string loader;   // the Wine loader that runs it, or empty
};

bool FindPeerProcess(const TcpEnds& ends, PeerProcess* peer, std::string* error);

}  // namespace TavrinBoard::os
