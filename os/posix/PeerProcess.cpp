#include "os/PeerProcess.h"

#include "os/ProcText.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace TavrinBoard::os {

namespace {

struct SocketOwner {
  unsigned long inode = 0;
  unsigned long uid = 0;
};

#ifdef __linux__

// One exact lookup of the peer's socket: its own end is ends.remote.
bool DiagLookup(const TcpEnds& ends, SocketOwner* owner) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message;
  std::memset(&message, 0, sizeof message);
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(ends.remotePort);
  message.request.id.idiag_dport = htons(ends.localPort);
  message.request.id.idiag_src[0] = htonl(ends.remoteAddress);
  message.request.id.idiag_dst[0] = htonl(ends.localAddress);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char reply[8192];
    // A reply that never comes would block: the kernel answers at once, but
    // a receive time-out keeps a broken netlink from holding the caller.
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t n = recv(fd, reply, sizeof reply, 0);
    // One answer: an inet_diag_msg for the socket, or NLMSG_ERROR when the
    // kernel knows no such connection.
    if (n >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len <= static_cast<size_t>(n) &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (ntohs(msg->id.idiag_sport) == ends.remotePort &&
            ntohs(msg->id.idiag_dport) == ends.localPort && msg->idiag_inode != 0) {
          owner->inode = msg->idiag_inode;
          owner->uid = msg->idiag_uid;
          found = true;
        }
      }
    }
  }
  close(fd);
  return found;
}

#endif

bool ProcNetLookup(const TcpEnds& ends, SocketOwner* owner) {
  std::ifstream file("/proc/net/tcp", std::ios::binary);
  std::ostringstream table;
  table << file.rdbuf();
  return proc::FindTcpSocket(table.str(), ends, &owner->inode, &owner->uid);
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// The processes, among those owned by uid that this one may inspect, that
// hold a descriptor of the socket.
std::vector<unsigned long> HoldersOf(const SocketOwner& owner) {
  const std::string target = "socket:[" + std::to_string(owner.inode) + "]";
  std::vector<unsigned long> holders;
  DIR* processes = opendir("/proc");
  if (!processes) return holders;
  while (dirent* entry = readdir(processes)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(name, &end, 10);
    if (*end) continue;
    const std::string base = std::string("/proc/") + name;
    struct stat info {};
    if (stat(base.c_str(), &info) != 0 || info.st_uid != owner.uid) continue;
    const std::string fdDir = base + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
      if (ReadLink(fdDir + "/" + fd->d_name) == target) {
        holders.push_back(pid);
        break;
      }
    }
    closedir(fds);
  }
  closedir(processes);
  return holders;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string CommandLine(unsigned long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The Unix file of a mapped image whose name is `name` (case ignored, as
// Windows names are), or "".
std::string MappedFile(unsigned long pid, const std::string& name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::string wanted = Lower(name);
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (Lower(proc::FileName(path)) == wanted) return path;
  }
  return std::string();
}

}  // namespace

bool FindPeerProcess(const TcpEnds& ends, PeerProcess* peer, std::string* error) {
  SocketOwner owner;
  bool known = false;
#ifdef __linux__
  known = DiagLookup(ends, &owner);
#endif
  if (!known) known = ProcNetLookup(ends, &owner);
  if (!known) {
    if (error) *error = "no local TCP connection from port " + std::to_string(ends.remotePort);
    return false;
  }
  // After a fork a socket may be shared: every holder must run the same
  // program, or the peer is not one program.
  PeerProcess found;
  for (const unsigned long pid : HoldersOf(owner)) {
    const std::string program = ReadLink("/proc/" + std::to_string(pid) + "/exe");
    if (program.empty() || proc::IsWineServer(program)) continue;
    PeerProcess holder;
    holder.pid = pid;
    holder.program = program;
    if (proc::IsWineLoader(program)) {
      const std::string windows = proc::WineProgram(CommandLine(pid));
      if (windows.empty()) continue;  // a loader still starting: not the peer yet
      const std::string mapped = MappedFile(pid, proc::FileName(windows));
      holder.loader = program;
      holder.program = mapped.empty() ? windows : mapped;
    }
    if (found.pid == 0) {
      found = holder;
    } else if (found.program != holder.program) {
      if (error)
        *error = "the socket of port " + std::to_string(ends.remotePort) +
                 " is shared by processes " + std::to_string(found.pid) + " and " +
                 std::to_string(pid) + ", which run different programs";
      return false;
    }
  }
  if (found.pid == 0) {
    if (error)
      *error = "no process of user " + std::to_string(owner.uid) +
               " visible here holds the socket of port " + std::to_string(ends.remotePort);
    return false;
  }
  *peer = found;
  return true;
}

}  // namespace TavrinBoard::os
