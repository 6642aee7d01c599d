// Shared test helpers: log capture, waiting on conditions, temporary folders.
#pragma once

#include "logging/Log4.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dorrit_test {

struct LogLine {
  LogLevel level;
  std::string unit;
  std::string function;
  int line;
  std::string message;
};

// Records every line LogLibrary writes while it exists (all levels: it sets
// the level to trace for its lifetime and restores it afterwards).
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  // Number of lines whose message contains text (at the given level, or at
  // any level when none is given).
  int Count(const std::string& text, std::optional<LogLevel> level = std::nullopt) const;
  bool Has(const std::string& text, std::optional<LogLevel> level = std::nullopt) const {
    return Count(text, level) > 0;
  }
  // Waits until Count(text, level) >= n, up to timeout; true when reached.
  bool WaitFor(const std::string& text, int n = 1, std::optional<LogLevel> level = std::nullopt,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void Clear();

 private:
  // The observer's level is LogLibrary's int form of LogLevel.
  static void Observe(void* self, int level, const char* unit, const char* function, int line,
                      const char* message);
  int CountLocked(const std::string& text, std::optional<LogLevel> level) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<LogLine> lines_;
  LogLevel saved_;
};

// Polls cond every 5 ms until it holds or timeout passes (generous bounds:
// for conditions that have no event to wait on).
bool WaitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A fresh empty directory under the system temp folder, removed at destruction.
// Its path and the names of its files are UTF-8 texts, as every path.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& Path() const { return path_; }
  // path + separator + name
  std::string File(const std::string& name) const;
  // Writes content to name (binary), replacing it; true on success.
  bool Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// Sets the environment variable name to value (UTF-8) in this process; an
// empty value removes it.
void SetEnv(const std::string& name, const std::string& value);

// The repository's source folder (DORRIT_SOURCE_DIR, set by CTest).
std::string SourceDir();

}  // namespace dorrit_test
