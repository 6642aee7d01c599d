/*
 * Lets tests watch the log, wait for conditions, and use throwaway folders and environment
 * settings. While a capture lives, the log calls its static observer, which stores a copy of each
 * line under a mutex and wakes waiters. Counting, waiting, copying and clearing take the same
 * mutex, so lines may arrive from other threads meanwhile.
 */
#include "support/TestSupport.h"

#include "os/Path.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace dorrit_test {

LogCapture::LogCapture(LogLevel level) {
  Log4* log = Log4::Instance();
  // Read before SetLevel changes it, so the destructor can put the old level back.
  saved_ = log ? log->Level() : LogLevel::Info;
  if (log) {
    log->SetLevel(level);
    log->AddObserver(&LogCapture::Observe, this);
  }
}

LogCapture::~LogCapture() {
  if (Log4* log = Log4::Instance()) {
    log->RemoveObserver(&LogCapture::Observe, this);
    log->SetLevel(saved_);
  }
}

void LogCapture::Observe(void* self, int level, const char* unit, const char* function, int line,
                         const char* message) {
  auto* me = static_cast<LogCapture*>(self);
  {
    std::lock_guard<std::mutex> lock(me->mutex_);
    // Null texts become empty strings, because a std::string must not be built from a null
    // pointer.
    me->lines_.push_back({static_cast<LogLevel>(level), unit ? unit : "", function ? function : "", line,
                          message ? message : ""});
  }
  me->cv_.notify_all();
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

// The caller holds mutex_. WaitFor counts while it already has the lock, and a std::mutex cannot
// be locked twice by one thread. An empty text matches every message.
int LogCapture::CountLocked(const std::string& text, std::optional<LogLevel> level) const {
  int n = 0;
  for (const auto& l : lines_) {
    if ((!level || l.level == *level) && l.message.find(text) != std::string::npos) ++n;
  }
  return n;
}

int LogCapture::Count(const std::string& text, std::optional<LogLevel> level) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(text, level);
}

bool LogCapture::WaitFor(const std::string& text, int n, std::optional<LogLevel> level,
                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Counting comes before waiting, so lines recorded earlier satisfy the call at once.
    if (CountLocked(text, level) >= n) return true;
    // The wait releases the mutex, which lets Observe add lines. The deadline is fixed, so
    // wake-ups for other lines do not extend it.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
  }
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("dorrit-test-" + std::to_string(rd() % 1000000) + "-" +
                     std::to_string(counter++));
    std::error_code ec;
    // False for a name that already exists, so a folder left by another run is not taken over; the
    // next round draws a new name.
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p.u8string();  // paths are UTF-8 texts (os/Path.h)
      break;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (std::filesystem::u8path(path_) / std::filesystem::u8path(name)).u8string();
}

bool TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(std::filesystem::u8path(File(name)), std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

void SetEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // Wide, so that a UTF-8 value reaches the wide environment whole.
  _wputenv_s(TavrinBoard::os::ToWide(name).c_str(), TavrinBoard::os::ToWide(value).c_str());
#else
  if (value.empty()) {
    // setenv with an empty value would leave the variable defined.
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

std::string SourceDir() {
  const char* d = std::getenv("DORRIT_SOURCE_DIR");
  return d ? d : ".";
}

}  // namespace dorrit_test
