// LogLibrary: the host-side logging library behind the Log4 facade, on spdlog.
//
// Sinks: the console (standard error) and a rotating file in "logs/" beside
// the host executable's parent folder (<root>/logs/<program>.log, 5 MiB x 3).
// Levels: DORRIT_LOG_LEVEL (trace|debug|info|warn|error|off), else spdlog's
// usual SPDLOG_LEVEL, else info; SetLevel() overrides. The console shows
// lines from DORRIT_LOG_CONSOLE (a level or "off", default info) upwards.
// DORRIT_LOG_DIR replaces the log folder. Every line carries time, thread,
// level, source unit, function and line.
#include "logging/Log4.h"

#include "os/Path.h"

#include <asio.hpp>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMaxObservers = 8;

spdlog::level::level_enum ToSpd(LogLevel l) {
  switch (l) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    default: return spdlog::level::off;
  }
}

bool ParseLevel(const char* text, LogLevel* out) {
  if (!text || !*text) return false;
  std::string t(text);
  // SPDLOG_LEVEL may hold "logger=level,..." pairs: take the bare level.
  if (auto eq = t.find('='); eq != std::string::npos) {
    auto comma = t.find(',');
    if (comma != std::string::npos && comma < eq) t = t.substr(0, comma);
    else return false;
  }
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "trace") *out = LogLevel::Trace;
  else if (t == "debug") *out = LogLevel::Debug;
  else if (t == "info") *out = LogLevel::Info;
  else if (t == "warn" || t == "warning") *out = LogLevel::Warn;
  else if (t == "error" || t == "err") *out = LogLevel::Error;
  else if (t == "off") *out = LogLevel::Off;
  else return false;
  return true;
}

// "void TavrinBoard::Processor::TransferThread(std::shared_ptr<...>)" ->
// "TavrinBoard::Processor::TransferThread". Plain names pass unchanged. The
// name is a part of `pretty`, so it is returned as a view into it.
std::string_view QualifiedName(const char* pretty) {
  if (!pretty) return {};
  const std::string_view s(pretty);
  int depth = 0;
  size_t paren = std::string_view::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == '(' && depth == 0) {
      // "operator()" keeps its own parentheses.
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      paren = i;
      break;
    }
  }
  const std::string_view head = paren == std::string_view::npos ? s : s.substr(0, paren);
  depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (c == ' ' && depth == 0) start = i + 1;
  }
  std::string_view name = head.substr(start);
  while (!name.empty() && (name[0] == '*' || name[0] == '&')) name.remove_prefix(1);
  return name;
}

// A line's message: short ones formatted on the stack, longer ones on the heap.
class Message {
 public:
  Message(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    if (n < 0) {
      text_ = format ? format : "";
    } else if (static_cast<size_t>(n) < sizeof small_) {
      text_ = std::string_view(small_, static_cast<size_t>(n));
    } else {
      big_.assign(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(&big_[0], big_.size(), format, args);
      big_.resize(static_cast<size_t>(n));
      text_ = big_;
    }
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  // NUL-terminated.
  std::string_view Text() const { return text_; }

 private:
  char small_[1024];
  std::string big_;
  std::string_view text_;
};

std::string Format(const char* format, va_list args) {
  return std::string(Message(format, args).Text());
}

std::filesystem::path LogFolder() {
  if (const char* d = std::getenv("DORRIT_LOG_DIR"); d && *d) return d;
  std::string exe = TavrinBoard::os::ExecutablePath();
  if (exe.empty()) return std::filesystem::path("logs");
  std::filesystem::path p(exe);
  return p.parent_path().parent_path() / "logs";
}

std::string ProgramName() {
  std::string exe = TavrinBoard::os::ExecutablePath();
  if (exe.empty()) return "dorrit";
  std::string stem = std::filesystem::path(exe).stem().string();
  return stem.empty() ? "dorrit" : stem;
}

}  // namespace

struct Log4::Impl {
  std::shared_ptr<spdlog::logger> logger;
  std::atomic<int> level{static_cast<int>(LogLevel::Info)};
  std::mutex observerLock;
  std::vector<std::pair<LogObserver, void*>> observers;
  std::atomic<size_t> observerCount{0};

  // `message` is NUL-terminated (observers take it as a C string).
  void Write(LogLevel lvl, const char* unit, const char* function, int line,
             std::string_view message) {
    const std::string_view fn = QualifiedName(function);
    if (logger) {
      logger->log(ToSpd(lvl), "{} {}:{} | {}", unit ? unit : "", fn, line, message);
    }
    if (observerCount.load(std::memory_order_acquire) > 0) {
      const std::string name(fn);
      std::lock_guard<std::mutex> lock(observerLock);
      for (auto& o : observers) {
        o.first(o.second, static_cast<int>(lvl), unit, name.c_str(), line, message.data());
      }
    }
  }
};

namespace {

class Cover final : public ClosedCover {
 public:
  Cover(Log4::Impl* impl, std::string unit, std::string function, int line)
      : impl_(impl), unit_(std::move(unit)), function_(std::move(function)), line_(line) {}
  ~Cover() override {
    impl_->Write(LogLevel::Trace, endUnit_.empty() ? unit_.c_str() : endUnit_.c_str(),
                 endFunction_.empty() ? function_.c_str() : endFunction_.c_str(),
                 endLine_ ? endLine_ : line_,
                 "End" + std::string(msg_.empty() ? "" : ": ") + msg_);
  }
  void SetTraceEndMsg(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    msg_ = Format(format, args);
    va_end(args);
  }
  void SetTraceEndPos(const char* unit, const char* function, int line) override {
    endUnit_ = unit ? unit : "";
    endFunction_ = function ? function : "";
    endLine_ = line;
  }

 private:
  Log4::Impl* impl_;
  std::string unit_, function_;
  int line_;
  std::string msg_, endUnit_, endFunction_;
  int endLine_ = 0;
};

}  // namespace

ClosedCover::~ClosedCover() = default;

Log4::Log4() : impl_(new Impl) {
  LogLevel lvl = LogLevel::Info;
  if (!ParseLevel(std::getenv("DORRIT_LOG_LEVEL"), &lvl)) ParseLevel(std::getenv("SPDLOG_LEVEL"), &lvl);
  impl_->level = static_cast<int>(lvl);

  std::vector<spdlog::sink_ptr> sinks;
  try {
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    LogLevel consoleLevel = LogLevel::Info;
    ParseLevel(std::getenv("DORRIT_LOG_CONSOLE"), &consoleLevel);
    console->set_level(ToSpd(consoleLevel));
    sinks.push_back(console);
  } catch (...) {
  }
  try {
    auto dir = LogFolder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (dir / (ProgramName() + ".log")).string(), 5 * 1024 * 1024, 3);
    file->set_level(spdlog::level::trace);
    sinks.push_back(file);
  } catch (...) {
    // No writable log folder: console only.
  }
  try {
    impl_->logger = std::make_shared<spdlog::logger>("dorrit", sinks.begin(), sinks.end());
    impl_->logger->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] [%l] %v");
    impl_->logger->set_level(spdlog::level::trace);  // filtering happens in Is*Enabled
    impl_->logger->flush_on(spdlog::level::warn);
  } catch (...) {
    impl_->logger.reset();
  }
}

Log4::~Log4() {
  if (impl_->logger) impl_->logger->flush();
  delete impl_;
}

Log4* Log4::Instance() {
  // Never destroyed: threads may still log while static objects go away.
  static Log4* instance = [] {
    try {
      return new Log4();
    } catch (...) {
      return static_cast<Log4*>(nullptr);
    }
  }();
  return instance;
}

bool Log4::IsTraceEnabled() const { return impl_->level.load() <= static_cast<int>(LogLevel::Trace); }
bool Log4::IsDebugEnabled() const { return impl_->level.load() <= static_cast<int>(LogLevel::Debug); }
bool Log4::IsInfoEnabled() const { return impl_->level.load() <= static_cast<int>(LogLevel::Info); }
bool Log4::IsWarnEnabled() const { return impl_->level.load() <= static_cast<int>(LogLevel::Warn); }
bool Log4::IsErrorEnabled() const { return impl_->level.load() <= static_cast<int>(LogLevel::Error); }

void Log4::SetLevel(LogLevel level) { impl_->level = static_cast<int>(level); }
LogLevel Log4::Level() const { return static_cast<LogLevel>(impl_->level.load()); }

#define DORRIT_WRITE_AT(Lvl)                                              \
  va_list args;                                                           \
  va_start(args, format);                                                 \
  const Message message(format, args);                                    \
  va_end(args);                                                           \
  impl_->Write(LogLevel::Lvl, unit, function, line, message.Text())

void Log4::WriteTraceLog(const char* unit, const char* function, int line, const char* format, ...) {
  DORRIT_WRITE_AT(Trace);
}
void Log4::WriteDebugLog(const char* unit, const char* function, int line, const char* format, ...) {
  DORRIT_WRITE_AT(Debug);
}
void Log4::WriteInfoLog(const char* unit, const char* function, int line, const char* format, ...) {
  DORRIT_WRITE_AT(Info);
}
void Log4::WriteWarnLog(const char* unit, const char* function, int line, const char* format, ...) {
  DORRIT_WRITE_AT(Warn);
}
void Log4::WriteErrorLog(const char* unit, const char* function, int line, const char* format, ...) {
  DORRIT_WRITE_AT(Error);
}

std::shared_ptr<ClosedCover> Log4::TraceBegin(const char* unit, const char* function, int line) {
  if (!IsTraceEnabled()) return {};
  try {
    impl_->Write(LogLevel::Trace, unit, function, line, "Begin");
    return std::make_shared<Cover>(impl_, unit ? unit : "", std::string(QualifiedName(function)), line);
  } catch (...) {
    return {};
  }
}

bool Log4::AddObserver(LogObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(impl_->observerLock);
  if (!observer || impl_->observers.size() >= kMaxObservers) return false;
  impl_->observers.emplace_back(observer, context);
  impl_->observerCount = impl_->observers.size();
  return true;
}

void Log4::RemoveObserver(LogObserver observer, void* context) {
  std::lock_guard<std::mutex> lock(impl_->observerLock);
  auto& v = impl_->observers;
  v.erase(std::remove(v.begin(), v.end(), std::make_pair(observer, context)), v.end());
  impl_->observerCount = v.size();
}

void Log4::Flush() {
  if (impl_->logger) impl_->logger->flush();
}

int AssignPort() {
  // Ask the system for a free loopback port; never hand out the same port
  // twice in a row, so a caller that hit "address in use" gets another one.
  static std::mutex lock;
  static int last = 0;
  std::lock_guard<std::mutex> guard(lock);
  try {
    asio::io_context io;
    for (int attempt = 0; attempt < 16; ++attempt) {
      asio::ip::tcp::acceptor acceptor(io);
      asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
      acceptor.open(ep.protocol());
      acceptor.bind(ep);
      int port = acceptor.local_endpoint().port();
      if (port != last) {
        last = port;
        return port;
      }
    }
  } catch (...) {
  }
  return 0;
}
