// Texts of Linux's /proc that the peer lookup reads: by the POSIX lookup, and
// by the Windows one under Wine, where /proc is a folder of drive Z:. Pure
// text work; no system call.
#pragma once

#include "os/PeerProcess.h"

#include <string>

namespace TavrinBoard::os::proc {

// The row of /proc/net/tcp for the socket whose own end is ends.remote and
// whose other end is ends.local: its inode and user. False when none.
bool FindTcpSocket(const std::string& table, const TcpEnds& ends, unsigned long* inode,
                   unsigned long* uid);

// The inode of a /proc/PID/fdinfo/N text ("ino:" line), or 0.
unsigned long FdInfoInode(const std::string& fdinfo);

// The Windows program a Wine process's command line (NUL-separated words)
// names: the first word that ends in ".exe" (case ignored), or "".
std::string WineProgram(const std::string& cmdline);

// The part of a path after its last '/' or '\\'.
std::string FileName(const std::string& path);

// Wine's loaders (wine, wine64, wine-preloader, wine64-preloader) and its
// server (wineserver...), which holds a descriptor of every socket of its
// Windows processes beside the process itself.
bool IsWineLoader(const std::string& program);
bool IsWineServer(const std::string& program);

}  // namespace TavrinBoard::os::proc
