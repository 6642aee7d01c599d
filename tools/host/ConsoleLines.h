// What dorrit-host's console says by default: a plain line when the plugin
// connects to the router, loses it or cannot reach it, when another
// platform holds the tree's journal, and the plugin's other errors in one
// line each; every line of detail stays in the log file
// (and on the console with --log-console LEVEL or DORRIT_LOG_CONSOLE).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace dorrit_host {

// The plain line for one log line of the plugin, or "" when it has none.
// `reachable` is what the last line said about the router (connected or
// not); a run of failed attempts gives one line, not one per attempt.
// Once `stopping` is set (the host is stopping the plugin), the channel's
// own close is no lost router and says nothing.
struct ConsoleState {
  bool connected = false;
  bool reported_unreachable = false;
  bool stopping = false;
};
std::string PlainLine(int level, const std::string& unit, const std::string& message,
                      const std::string& address, ConsoleState* state);

// Prints lines on standard output from a thread of its own, so that the
// plugin's threads that log never wait for the console; at most 100 lines
// wait, the rest are dropped. Stop() ends the thread (lines queued before
// are printed first, unless the console takes nothing: the thread is not
// waited for, and holds what it shares by a reference of its own).
class ConsolePrinter {
 public:
  ConsolePrinter();
  ~ConsolePrinter();
  ConsolePrinter(const ConsolePrinter&) = delete;
  ConsolePrinter& operator=(const ConsolePrinter&) = delete;
  void Print(std::string line);
  void Stop();

 private:
  struct Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::string> lines;
    bool stop = false;
  };
  static void Run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace dorrit_host
