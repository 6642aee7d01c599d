#include "ProcessProbe.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <string>

namespace fault {

namespace {

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text < 128 ? *text : '?');
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                static_cast<int>(a.size()), b.data(),
                                                static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace

int FindChild(const std::string& program) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  int found = 0;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (entry.th32ParentProcessID == self && SameName(Narrow(entry.szExeFile), program)) {
      found = static_cast<int>(entry.th32ProcessID);  // snapshot order: the later one wins
    }
  }
  CloseHandle(snap);
  return found;
}

ProcessCounts CountsOf(int pid) {
  ProcessCounts counts;
  const DWORD id = pid == 0 ? GetCurrentProcessId() : static_cast<DWORD>(pid);
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int threads = 0;
    for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
      if (entry.th32OwnerProcessID == id) ++threads;
    }
    CloseHandle(snap);
    counts.threads = threads;
  }
  HANDLE process = pid == 0 ? GetCurrentProcess()
                            : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (process) {
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles)) counts.handles = static_cast<int>(handles);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory))) {
      counts.memory = static_cast<int64_t>(memory.PrivateUsage);
    }
    if (pid != 0) CloseHandle(process);
  }
  return counts;
}

std::string Describe(const ProcessCounts& c) {
  return std::to_string(c.threads) + " threads, " + std::to_string(c.handles) + " handles, " +
         std::to_string(c.memory / 1024) + " KiB private";
}

}  // namespace fault
