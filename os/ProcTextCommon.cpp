#include "os/ProcText.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace TavrinBoard::os::proc {

namespace {

// "0100007F:1F90": the address as the kernel's network-order word printed
// in hex as a number of this machine, the port in hex.
bool ParseEnd(const std::string& text, uint32_t* address, uint16_t* port) {
  if (text.size() != 13 || text[8] != ':') return false;
  char* end = nullptr;
  const std::string word = text.substr(0, 8);
  const unsigned long w = std::strtoul(word.c_str(), &end, 16);
  if (*end) return false;
  const std::string digits = text.substr(9);
  const unsigned long p = std::strtoul(digits.c_str(), &end, 16);
  if (*end || p > 65535) return false;
  // The word's bytes in this machine's memory order are the address's.
  const uint32_t native = static_cast<uint32_t>(w);
  unsigned char bytes[4];
  std::memcpy(bytes, &native, sizeof bytes);
  *address = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
             uint32_t{bytes[3]};
  *port = static_cast<uint16_t>(p);
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

bool FindTcpSocket(const std::string& table, const TcpEnds& ends, unsigned long* inode,
                   unsigned long* uid) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long u = 0, timeout = 0, node = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> u >>
          timeout >> node))
      continue;
    uint32_t la = 0, ra = 0;
    uint16_t lp = 0, rp = 0;
    if (!ParseEnd(local, &la, &lp) || !ParseEnd(remote, &ra, &rp)) continue;
    if (la == ends.remoteAddress && lp == ends.remotePort && ra == ends.localAddress &&
        rp == ends.localPort && node != 0) {
      *inode = node;
      *uid = u;
      return true;
    }
  }
  return false;
}

unsigned long FdInfoInode(const std::string& fdinfo) {
  std::istringstream lines(fdinfo);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 4, "ino:") != 0) continue;
    return std::strtoul(line.c_str() + 4, nullptr, 10);
  }
  return 0;
}

std::string WineProgram(const std::string& cmdline) {
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    const std::string word = cmdline.substr(start, end - start);
    const std::string lower = Lower(word);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) return word;
    start = end + 1;
  }
  return std::string();
}

std::string FileName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool IsWineLoader(const std::string& program) {
  const std::string name = FileName(program);
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader";
}

bool IsWineServer(const std::string& program) {
  return FileName(program).compare(0, 10, "wineserver") == 0;
}

}  // namespace TavrinBoard::os::proc
