/*
 * Reads everything from /proc and keeps no state between calls. CountsOf turns the pid into a
 * folder, counts the entries of its task and fd subfolders and takes the memory from status.
 * FindChild walks the numeric folders and matches parent id and program link. What cannot be
 * opened stays -1 in the counts and is passed over in the search.
 */
#include "ProcessProbe.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fault {
namespace fs = std::filesystem;

namespace {

int CountEntries(const std::string& folder) {
  std::error_code ec;
  int count = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  // A failed increment ends the loop as well, so ec tells a walk cut short from a finished one; a
  // partial count is dropped.
  return ec ? -1 : count;
}

std::string ProcFolder(int pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

}  // namespace

int FindChild(const std::string& program) {
  const pid_t self = getpid();
  int found = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid != self) continue;
    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    // An exited child not yet waited for has no readable exe link, so it is passed over here.
    if (linkError || exe.filename().string() != program) continue;
    const int pid = std::atoi(name.c_str());
    if (pid > found) found = pid;
  }
  return found;
}

ProcessCounts CountsOf(int pid) {
  const std::string folder = ProcFolder(pid);
  ProcessCounts counts;
  counts.threads = CountEntries(folder + "/task");
  // For this process the folder being walked is itself an open descriptor and is counted too.
  counts.handles = CountEntries(folder + "/fd");
  std::ifstream status(folder + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) {
      // atoll skips the blanks and stops at the unit: 1234 kB gives 1263616 bytes.
      counts.memory = std::atoll(line.c_str() + 6) * 1024;  // "VmRSS:   1234 kB"
      break;
    }
  }
  return counts;
}

std::string Describe(const ProcessCounts& c) {
  return std::to_string(c.threads) + " threads, " + std::to_string(c.handles) + " descriptors, " +
         std::to_string(c.memory / 1024) + " KiB resident";
}

bool SameHoldings(const ProcessCounts& now, const ProcessCounts& base) {
  return now.threads == base.threads && now.handles == base.handles;
}

}  // namespace fault
