// LogLibrary: the host-side logging library behind the Log4 facade, on spdlog.
//
// Sinks: the console (standard error) and a rotating file in "logs/" beside
// the host executable's parent folder (<root>/logs/<program>.log, 5 MiB x 3).
// Levels: DORRIT_LOG_LEVEL (trace|debug|info|warn|error|off), else spdlog's
// usual SPDLOG_LEVEL, else info; SetLevel() overrides. The console shows
// lines from DORRIT_LOG_CONSOLE (a level or "off", default info) upwards.
// DORRIT_LOG_DIR replaces the log folder. Every line carries time, thread,
// level, source unit, function and line.
//
// Writing: by default asynchronous (spdlog's async logger on its own thread
// pool of one thread, DORRIT_LOG_ASYNC=0 or SetAsync(false) writes on the
// caller): lines keep their order, a full queue blocks the writer, never
// drops. A warning or error line is on disk when its call returns (the caller
// waits for the pool to write and flush it). Everything else is flushed at
// least once a second (spdlog's periodic worker), so a line logged more than
// a second before the process is killed is in the file. Flush() writes
// everything logged so far and waits for it; the plugin's StopPlugin, the
// host's exit and the library's finaliser call it. While its threads run the
// library keeps itself loaded, so no unload pulls the code from under them.
// At the end of a Windows process the system has already ended those
// threads: lines are then written on the caller, and no lock a vanished
// thread may hold is waited for.
#include "logging/Log4.h"

#include "os/Environment.h"
#include "os/Library.h"
#include "os/Path.h"
#include "os/Sync.h"

#include <asio.hpp>
#include <spdlog/async_logger.h>
#include <spdlog/details/periodic_worker.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// Paths are UTF-8 texts (os/Path.h); the file system library takes them as such.
std::filesystem::path LogFolder() {
  if (std::string d = TavrinBoard::os::EnvironmentValue("DORRIT_LOG_DIR"); !d.empty()) {
    return std::filesystem::u8path(d);
  }
  std::string exe = TavrinBoard::os::ExecutablePath();
  if (exe.empty()) return std::filesystem::path("logs");
  return std::filesystem::u8path(exe).parent_path().parent_path() / "logs";
}

std::string ProgramName() {
  std::string exe = TavrinBoard::os::ExecutablePath();
  if (exe.empty()) return "dorrit";
  std::string stem = std::filesystem::u8path(exe).stem().u8string();
  return stem.empty() ? "dorrit" : stem;
}

// spdlog's file name type is the system's own (UTF-16 on Windows): the
// overload that fits it is chosen.
[[maybe_unused]] void AssignFileName(std::string* out, const std::filesystem::path& p) {
  *out = p.u8string();
}
[[maybe_unused]] void AssignFileName(std::wstring* out, const std::filesystem::path& p) {
  *out = p.wstring();
}

// A file whose last run was cut off in the middle of a line (the process was
// killed) gets a line feed, so that this run's first line starts a line.
void EndCutLine(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) == 0) {
    return;
  }
  char last = '\n';
  {
    std::ifstream in(file, std::ios::binary);
    if (!in.seekg(-1, std::ios::end) || !in.get(last)) return;
  }
  if (last == '\n') return;
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.put('\n');
}

bool AsyncWanted() {
  std::string v = TavrinBoard::os::EnvironmentValue("DORRIT_LOG_ASYNC");
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  return !(v == "0" || v == "off" || v == "false" || v == "no");
}

// One sink over another, with its own lock (the system's slim lock on
// Windows: no kernel object, so the handle count of the host does not move
// when writers first meet there). At the end of a Windows process another
// thread may have been ended inside that lock: the lock is then only tried,
// and a line that cannot take it is skipped rather than waited for ever.
class GuardedSink final : public spdlog::sinks::sink {
 public:
  explicit GuardedSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    Locked([&] { inner_->log(msg); });
  }
  void flush() override {
    Locked([&] { inner_->flush(); });
  }
  void set_pattern(const std::string& pattern) override {
    Locked([&] { inner_->set_pattern(pattern); });
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    Locked([&] { inner_->set_formatter(std::move(formatter)); });
  }

 private:
  template <class F>
  void Locked(F&& f) {
    if (TavrinBoard::os::ProcessExiting()) {
      if (!mutex_.try_lock()) return;
    } else {
      mutex_.lock();
    }
    std::lock_guard<TavrinBoard::os::Mutex> guard(mutex_, std::adopt_lock);
    f();
  }

  spdlog::sink_ptr inner_;
  TavrinBoard::os::Mutex mutex_;
};

// The last sink of the asynchronous logger: writes nothing, counts the
// flushes the pool has done. The pool takes messages in their order, so once
// a flush posted after a line is counted, that line is written and flushed.
class FlushCount final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg&) override {}
  void flush() override {
    {
      std::lock_guard<TavrinBoard::os::Mutex> guard(mutex_);
      ++done_;
    }
    cv_.notify_all();
  }
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // True once n flushes are done; false after timeout.
  bool WaitFor(uint64_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<TavrinBoard::os::Mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return done_ >= n; });
  }

 private:
  TavrinBoard::os::Mutex mutex_;
  TavrinBoard::os::CondVar cv_;
  uint64_t done_ = 0;
};

// Queue of the pool (spdlog's default size) and the longest wait for it.
constexpr size_t kQueueItems = 8192;
constexpr std::chrono::milliseconds kFlushWait{10000};

}  // namespace

struct Log4::Impl {
  std::atomic<int> level{static_cast<int>(LogLevel::Info)};
  std::mutex observerLock;
  std::vector<std::pair<LogObserver, void*>> observers;
  std::atomic<size_t> observerCount{0};

  // `direct` writes on the calling thread; `queued` hands lines to `pool`.
  // Both write to the same guarded sinks. None of them is ever destroyed:
  // threads may log until the process ends.
  std::shared_ptr<spdlog::logger> direct;
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::async_logger> queued;
  std::shared_ptr<FlushCount> flushes;
  std::unique_ptr<spdlog::details::periodic_worker> flusher;
  std::atomic<bool> async{false};
  std::atomic<bool> unflushed{false};
  std::atomic<bool> finished{false};
  // Flushes posted to the pool; taken before each post (see FlushCount).
  std::atomic<uint64_t> flushTickets{0};
  std::mutex modeLock;

  bool Queued() const {
    return async.load(std::memory_order_acquire) && !TavrinBoard::os::ProcessExiting();
  }

  // Posts a flush to the pool; returns its ticket.
  uint64_t PostFlush() {
    const uint64_t ticket = flushTickets.fetch_add(1) + 1;
    queued->flush();
    return ticket;
  }

  // Everything logged before the call is written and flushed when it returns
  // (or after kFlushWait at most, if the pool is stuck).
  void FlushAll() {
    if (!direct) return;
    if (queued && !TavrinBoard::os::ProcessExiting()) {
      unflushed = false;
      // The pool flushes every sink; the caller touches none of them.
      if (flushes->WaitFor(PostFlush(), kFlushWait)) return;
    }
    direct->flush();
  }

  // The periodic flush: only when something was written since the last one.
  void Tick() {
    if (!unflushed.exchange(false) || finished) return;
    if (Queued()) PostFlush();
    else direct->flush();
  }

  void SetAsync(bool on) {
    std::lock_guard<std::mutex> guard(modeLock);
    if (!queued || finished) return;
    if (!on && async) {
      async = false;
      FlushAll();  // what is queued goes before the first direct line
    } else if (on) {
      async = true;
    }
  }

  // The library's finaliser: everything to disk, then direct writes only.
  void Finish() {
    std::lock_guard<std::mutex> guard(modeLock);
    if (finished.exchange(true)) return;
    if (TavrinBoard::os::ProcessExiting()) {
      // The pool and the flusher are gone with their threads.
      if (direct) direct->flush();
      return;
    }
    async = false;
    FlushAll();
    flusher.reset();
  }

  // `message` is NUL-terminated (observers take it as a C string).
  void Write(LogLevel lvl, const char* unit, const char* function, int line,
             std::string_view message) {
    const std::string_view fn = QualifiedName(function);
    if (direct) {
      const bool urgent = lvl >= LogLevel::Warn;
      if (Queued()) {
        queued->log(ToSpd(lvl), "{} {}:{} | {}", unit ? unit : "", fn, line, message);
        if (urgent) FlushAll();
        else unflushed = true;
      } else {
        direct->log(ToSpd(lvl), "{} {}:{} | {}", unit ? unit : "", fn, line, message);
        if (urgent || finished || TavrinBoard::os::ProcessExiting()) direct->flush();
        else unflushed = true;
      }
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

namespace {

// The state of the one logger of the process, once made.
std::atomic<Log4::Impl*> g_instance{nullptr};

// Runs when the library is unloaded or the process ends.
struct Finaliser {
  ~Finaliser() {
    if (Log4::Impl* impl = g_instance.load()) impl->Finish();
  }
} g_finaliser;

}  // namespace

Log4::Log4() : impl_(new Impl) {
  LogLevel lvl = LogLevel::Info;
  if (!ParseLevel(std::getenv("DORRIT_LOG_LEVEL"), &lvl)) ParseLevel(std::getenv("SPDLOG_LEVEL"), &lvl);
  impl_->level = static_cast<int>(lvl);

  std::vector<spdlog::sink_ptr> sinks;
  try {
    auto console = std::make_shared<GuardedSink>(std::make_shared<spdlog::sinks::stderr_sink_st>());
    LogLevel consoleLevel = LogLevel::Info;
    ParseLevel(std::getenv("DORRIT_LOG_CONSOLE"), &consoleLevel);
    console->set_level(ToSpd(consoleLevel));
    sinks.push_back(console);
  } catch (...) {
  }
  try {
    const auto dir = LogFolder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / std::filesystem::u8path(ProgramName() + ".log");
    EndCutLine(path);
    spdlog::filename_t name;
    AssignFileName(&name, path);
    auto file = std::make_shared<GuardedSink>(
        std::make_shared<spdlog::sinks::rotating_file_sink_st>(name, 5 * 1024 * 1024, 3));
    file->set_level(spdlog::level::trace);
    sinks.push_back(file);
  } catch (...) {
    // No writable log folder: console only.
  }
  try {
    impl_->direct = std::make_shared<spdlog::logger>("dorrit", sinks.begin(), sinks.end());
    impl_->direct->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] [%l] %v");
    impl_->direct->set_level(spdlog::level::trace);  // filtering happens in Is*Enabled
  } catch (...) {
    impl_->direct.reset();
    return;
  }
  // The pool's and the flusher's threads run library code until the process
  // ends: without a hold on the library, lines are written on the caller and
  // each one is flushed at once.
  if (!TavrinBoard::os::HoldOwnModule()) {
    impl_->direct->flush_on(spdlog::level::trace);
    return;
  }
  try {
    impl_->flushes = std::make_shared<FlushCount>();
    std::vector<spdlog::sink_ptr> queuedSinks = sinks;
    queuedSinks.push_back(impl_->flushes);
    impl_->pool = std::make_shared<spdlog::details::thread_pool>(kQueueItems, 1);
    impl_->queued = std::make_shared<spdlog::async_logger>(
        "dorrit", queuedSinks.begin(), queuedSinks.end(), impl_->pool,
        spdlog::async_overflow_policy::block);
    impl_->queued->set_pattern("%Y-%m-%d %H:%M:%S.%e [%t] [%l] %v");
    impl_->queued->set_level(spdlog::level::trace);
    impl_->async = AsyncWanted();
  } catch (...) {
    impl_->queued.reset();
    impl_->async = false;
  }
  try {
    Impl* impl = impl_;
    impl_->flusher = std::make_unique<spdlog::details::periodic_worker>(
        [impl] { impl->Tick(); }, std::chrono::seconds(1));
  } catch (...) {
    impl_->direct->flush_on(spdlog::level::trace);
  }
}

Log4::~Log4() {
  impl_->Finish();
  delete impl_;
}

Log4* Log4::Instance() {
  // Never destroyed: threads may still log while static objects go away.
  static Log4* instance = [] {
    try {
      Log4* made = new Log4();
      g_instance = made->impl_;
      return made;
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

void Log4::Flush() { impl_->FlushAll(); }

void Log4::SetAsync(bool on) { impl_->SetAsync(on); }

bool Log4::Async() const { return impl_->Queued(); }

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
