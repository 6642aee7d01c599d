#include "os/PeerProcess.h"

#include "os/Path.h"
#include "os/ProcText.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <cwchar>
#include <vector>

namespace TavrinBoard::os {

namespace {

// The table's ports are in network order in the low 16 bits of the word.
uint16_t TablePort(DWORD word) { return ntohs(static_cast<u_short>(word & 0xffff)); }

// Wine's ntdll exports its version; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A whole (small) file; "" when it cannot be read.
std::string ReadText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buffer[8192];
  DWORD n = 0;
  while (text.size() < (4u << 20) && ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
    text.append(buffer, n);
  CloseHandle(file);
  return text;
}

// The numeric entries of a folder.
std::vector<std::wstring> Numbers(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const wchar_t* n = entry.cFileName;
    if (*n < L'0' || *n > L'9') continue;
    bool digits = true;
    for (const wchar_t* c = n; *c; ++c) digits = digits && *c >= L'0' && *c <= L'9';
    if (digits) names.push_back(n);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Under Wine the TCP table names no owners, but the Unix system beneath is
// readable through drive Z:. The socket's inode comes from /proc/net/tcp;
// among the processes that run a Windows program (their command line names
// an .exe; not Wine's server), the one whose descriptors hold that inode is
// the peer, and the program its command line names. Unix paths there (a
// program started by its Unix path) are given the drive Z: form. The id is
// the Unix process id. Native Linux processes are not looked at: without
// their program file (a link Windows calls cannot read) nothing vouches
// for them.
bool WinePeer(const TcpEnds& ends, PeerProcess* peer, std::string* error) {
  unsigned long inode = 0, uid = 0;
  if (!proc::FindTcpSocket(ReadText(L"Z:\\proc\\net\\tcp"), ends, &inode, &uid)) {
    if (error) *error = "no local TCP connection from port " + std::to_string(ends.remotePort);
    return false;
  }
  for (const std::wstring& pid : Numbers(L"Z:\\proc")) {
    const std::wstring base = L"Z:\\proc\\" + pid;
    std::string program = proc::WineProgram(ReadText(base + L"\\cmdline"));
    if (program.empty()) continue;
    const std::wstring fdinfo = base + L"\\fdinfo";
    bool holds = false;
    for (const std::wstring& fd : Numbers(fdinfo)) {
      if (proc::FdInfoInode(ReadText(fdinfo + L"\\" + fd)) == inode) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    if (!program.empty() && program[0] == '/') {
      for (char& c : program)
        if (c == '/') c = '\\';
      program = "Z:" + program;
    }
    peer->pid = std::wcstoul(pid.c_str(), nullptr, 10);
    peer->program = program;
    peer->loader = "wine";
    return true;
  }
  if (error)
    *error = "no Windows program under Wine holds the socket of port " +
             std::to_string(ends.remotePort);
  return false;
}

}  // namespace

bool FindPeerProcess(const TcpEnds& ends, PeerProcess* peer, std::string* error) {
  std::vector<unsigned char> buffer(16384);
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the size query and the copy: a few tries.
  for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    if (size > buffer.size()) buffer.resize(size + 4096);
    size = static_cast<DWORD>(buffer.size());
    rc = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET,
                             TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
  }
  if (rc != NO_ERROR) {
    if (error) *error = "the TCP table cannot be read (error " + std::to_string(rc) + ")";
    return false;
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  DWORD pid = 0;
  bool seen = false;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (ntohl(row.dwLocalAddr) == ends.remoteAddress && TablePort(row.dwLocalPort) == ends.remotePort &&
        ntohl(row.dwRemoteAddr) == ends.localAddress && TablePort(row.dwRemotePort) == ends.localPort) {
      pid = row.dwOwningPid;
      seen = true;
      break;
    }
  }
  if (seen && pid == 0 && UnderWine()) return WinePeer(ends, peer, error);
  if (!seen || pid == 0) {
    if (error)
      *error = seen ? "the owner of the connection from port " + std::to_string(ends.remotePort) +
                          " is not known"
                    : "no local TCP connection from port " + std::to_string(ends.remotePort);
    return false;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) {
    if (error)
      *error = "process " + std::to_string(pid) + " cannot be opened (error " +
               std::to_string(GetLastError()) + ")";
    return false;
  }
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &length);
  const DWORD why = GetLastError();
  CloseHandle(process);
  if (!ok || length == 0) {
    if (error)
      *error = "the program of process " + std::to_string(pid) + " cannot be read (error " +
               std::to_string(why) + ")";
    return false;
  }
  PeerProcess found;
  found.pid = pid;
  found.program = ToNarrow(std::wstring(path.data(), length));
  *peer = found;
  return true;
}

}  // namespace TavrinBoard::os
