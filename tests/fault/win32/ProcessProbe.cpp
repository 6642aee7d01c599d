/*
 * Gathers the counts from system snapshots and process queries, with a slower path where the
 * handle count is missing. CountsOf first counts threads, then opens the process for handles and
 * memory; if no handle count comes back, ProbeHandles tries handle values one by one and sorts
 * them by TypeOf. Those types then decide how SameHoldings compares: by type when both sides have
 * them, otherwise by the plain total. FindChild uses a snapshot of its own.
 */
#include "ProcessProbe.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <map>
#include <string>

namespace fault {

namespace {

// Characters outside ASCII become '?', one for each UTF-16 unit, so names that differ only in such
// characters look alike afterwards.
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

// Counts the handles of process by duplicating each handle value into this
// process: for systems whose GetProcessHandleCount reports none (Wine). Handle
// values are multiples of 4 handed out from the lowest free one, so the probe
// stops after a long run of values that are not handles.
// The type name of a handle of this process ("Event", "File"...), through
// NtQueryObject; "?" when it cannot be read.
std::string TypeOf(HANDLE handle) {
  struct TypeInformation {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
    ULONG reserved[22];
  };
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  // The structure is read in place, so the buffer needs the alignment of its pointer member. The
  // name is copied out before the buffer goes away.
  alignas(8) unsigned char buffer[1024];
  ULONG size = 0;
  if (!query || query(handle, 2 /* ObjectTypeInformation */, buffer, sizeof buffer, &size) < 0) return "?";
  const auto* info = reinterpret_cast<const TypeInformation*>(buffer);
  std::string name;
  // length is in bytes, not characters: "Event" has length 10 and gives five rounds.
  for (USHORT i = 0; info->buffer && i < info->length / 2; ++i) {
    name += static_cast<char>(info->buffer[i] < 128 ? info->buffer[i] : '?');
  }
  return name;
}

// Returns how many values from 4 to 65532 could be duplicated, and adds to types, if given, one
// per handle under its type name. A hit resets misses, so only 1024 failures in a row, a gap of
// 4096 in value, end the probe early.
int ProbeHandles(HANDLE process, std::map<std::string, int>* types) {
  int count = 0;
  int misses = 0;
  for (uintptr_t value = 4; value < (1u << 16) && misses < 1024; value += 4) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      if (types) ++(*types)[TypeOf(copy)];
      // Closed before the next value is tried, so a probe of this process does not count its own
      // copies.
      CloseHandle(copy);
      ++count;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return count;
}

}  // namespace

int FindChild(const std::string& program) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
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
  // A thread snapshot covers the whole system whatever id is passed, hence the owner check in the
  // loop.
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
  // GetCurrentProcess gives a pseudo handle that needs no closing; one from OpenProcess is closed
  // at the end. The right to duplicate handles is there for ProbeHandles. If opening fails,
  // handles and memory stay -1 while the thread count is kept.
  HANDLE process = pid == 0 ? GetCurrentProcess()
                            : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE,
                                          FALSE, id);
  if (process) {
    DWORD handles = 0;
    if (GetProcessHandleCount(process, &handles) && handles > 0) {
      counts.handles = static_cast<int>(handles);
    } else {
      counts.handles = ProbeHandles(process, &counts.handleTypes);
    }
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof(memory);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                             sizeof(memory))) {
      // Wine leaves the private bytes of another process at 0: its page file
      // use, else its working set, then.
      SIZE_T bytes = memory.PrivateUsage;
      if (bytes == 0) bytes = memory.PagefileUsage;
      if (bytes == 0) bytes = memory.WorkingSetSize;
      counts.memory = static_cast<int64_t>(bytes);
    }
    if (pid != 0) CloseHandle(process);
  }
  return counts;
}

std::string Describe(const ProcessCounts& c) {
  std::string types;
  for (const auto& t : c.handleTypes) types += " " + t.first + ":" + std::to_string(t.second);
  return std::to_string(c.threads) + " threads, " + std::to_string(c.handles) + " handles, " +
         std::to_string(c.memory / 1024) + " KiB private" +
         (types.empty() ? "" : " (by type:" + types + ")");
}

// Example: base has 3 threads and 20 handles, 5 of them events; now has 3 threads and 22 handles,
// 7 of them events. The 2 extra events are within 3 and both sides have 15 other handles, so the
// result depends on the types matching. Fewer events than in base do not pass.
bool SameHoldings(const ProcessCounts& now, const ProcessCounts& base) {
  if (now.threads != base.threads) return false;
  if (now.handleTypes.empty() || base.handleTypes.empty()) return now.handles == base.handles;
  auto events = [](const ProcessCounts& c) {
    auto it = c.handleTypes.find("Event");
    return it == c.handleTypes.end() ? 0 : it->second;
  };
  const int extra = events(now) - events(base);
  return extra >= 0 && extra <= base.threads && now.handles - events(now) == base.handles - events(base) &&
         [&] {
           // Walking base's types is enough: a type found only in now would raise its total of
           // other handles, which was just compared.
           for (const auto& t : base.handleTypes) {
             if (t.first == "Event") continue;
             auto it = now.handleTypes.find(t.first);
             if (it == now.handleTypes.end() || it->second != t.second) return false;
           }
           return true;
         }();
}

}  // namespace fault
