// LogLibrary: the host-side logging library behind the Log4 facade, on spdlog.
//
// Sinks: the console (standard error) and a rotating file in "logs/" beside
// the host executable's parent folder (<root>/logs/<program>.log, 5 MiB x 3,
// the file with the run's start kept: RotatingLogFile.h).
// Levels: DORRIT_LOG_LEVEL (trace|debug|info|warn|error|off), else spdlog's
// usual SPDLOG_LEVEL, else info; SetLevel() overrides. The console shows
// lines from DORRIT_LOG_CONSOLE (a level or "off", default info) upwards.
// DORRIT_LOG_DIR replaces the log folder. Every line carries time, thread,
// level, source unit, function and line.
//
// Writing: by default asynchronous (DORRIT_LOG_ASYNC=0 or SetAsync(false)
// writes on the caller). Callers append their lines to one queue; the
// library's writer thread takes the queue whole as a batch and writes it, in
// order, to the file and to the console's buffer. The writer is woken once
// for the first line of a batch and gathers lines for a moment before it
// writes (at once for a warning, an error, a flush or a large batch), so a
// busy caller wakes it about once per batch, not once per line. A full queue
// (8192 lines or 4 MiB) makes the caller wait for the file, never for the
// console; nothing logged to the file is dropped. A warning or an error does
// not make its caller wait: the writer is woken for it and flushes the file
// at once after writing it. Every other line is flushed at most a second
// after it was written, so a line logged more than a second before the
// process is killed is in the file. Flush() writes and flushes everything
// logged so far and waits for it, at most 2 s, then gives up with a line;
// the plugin's StopPlugin, the host's exit and the library's finaliser call
// it.
//
// The console has a thread and a 64 KiB buffer of its own: a console that
// nobody reads (a full pipe) blocks only that thread. Lines that find the
// buffer full are dropped and counted, and the count is logged once the
// console takes lines again. Flush() waits for the console only while it
// takes lines.
//
// While its threads run the library keeps itself loaded, so no unload pulls
// the code from under them. At the end of a Windows process the system has
// already ended those threads: lines are then written to the file on the
// caller (not to the console), and no lock a vanished thread may hold is
// waited for.
#include "logging/Log4.h"
#include "loglibrary/LogLine.h"
#include "loglibrary/RotatingLogFile.h"

#include "os/Environment.h"
#include "os/Library.h"
#include "os/Path.h"
#include "os/Sync.h"
#include "os/Terminal.h"
#include "os/ThreadPriority.h"

#include <asio.hpp>
#include <spdlog/details/os.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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
// name is a part of the text, so it is returned as a view into it.
std::string_view QualifiedName(std::string_view s) {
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

// A message as the pieces it is made of, appended one after the other.
struct MessagePieces {
  std::string_view part[3];
  size_t count = 0;

  MessagePieces() = default;
  explicit MessagePieces(std::string_view whole) : count(1) { part[0] = whole; }
  size_t Size() const {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += part[i].size();
    return n;
  }
};

// The conversion of a format whose one conversion is a plain "%s" (the
// package lines: "Request: %s"), or null for any other format.
const char* OnlyPlainString(const char* format) {
  if (!format) return nullptr;
  const char* conversion = std::strchr(format, '%');
  if (!conversion || conversion[1] != 's') return nullptr;
  return std::strchr(conversion + 2, '%') ? nullptr : conversion;
}

// A line's message. A format whose one conversion is "%s" is kept as its
// three pieces (the text before, the argument, the text after) and copied
// once, into the queue; any other is formatted on the stack, up to the size
// of a package's text capped for the log with its prefix, longer ones on
// the heap.
class Message {
 public:
  Message(const char* format, va_list args) {
    if (const char* conversion = OnlyPlainString(format)) {
      va_list copy;
      va_copy(copy, args);
      const char* argument = va_arg(copy, const char*);
      va_end(copy);
      if (argument) {  // printf's "(null)" otherwise
        pieces_.part[0] = std::string_view(format, static_cast<size_t>(conversion - format));
        pieces_.part[1] = argument;
        pieces_.part[2] = conversion + 2;
        pieces_.count = 3;
        return;
      }
    }
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    std::string_view text;
    if (n < 0) {
      text = format ? format : "";
    } else if (static_cast<size_t>(n) < sizeof small_) {
      text = std::string_view(small_, static_cast<size_t>(n));
    } else {
      big_.assign(static_cast<size_t>(n) + 1, '\0');
      std::vsnprintf(&big_[0], big_.size(), format, args);
      big_.resize(static_cast<size_t>(n));
      text = big_;
    }
    pieces_ = MessagePieces(text);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  const MessagePieces& Pieces() const { return pieces_; }
  // The whole text, NUL-terminated.
  std::string Text() const {
    std::string text;
    for (size_t i = 0; i < pieces_.count; ++i) text.append(pieces_.part[i]);
    return text;
  }

 private:
  char small_[4608];
  std::string big_;
  MessagePieces pieces_;
};

std::string Format(const char* format, va_list args) { return Message(format, args).Text(); }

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

// How much the queue holds before a caller waits for the writer, the batch at
// which a gathering writer is woken at once, how long it gathers lines after
// the first one woke it, how long a line may stay unflushed, and how long a
// flush waits.
constexpr size_t kQueueLines = 8192;
constexpr size_t kQueueBytes = 4u << 20;
constexpr size_t kWakeLines = 1024;
constexpr std::chrono::milliseconds kGather{20};
constexpr std::chrono::milliseconds kFlushEvery{1000};
constexpr std::chrono::milliseconds kFlushWait{2000};
// The console's own buffer, and how long a flush waits for the console while
// it takes nothing.
constexpr size_t kConsoleBytes = 64u << 10;
constexpr std::chrono::milliseconds kConsoleQuiet{500};
// Buffers kept between batches; larger ones are given back when the writer rests.
constexpr size_t kKeepBytes = 256u << 10;

// Lines logged and not yet written: their stamps in `lines`, their parts
// (the unit, the function as the caller named it, the message) one after
// another in `text`; the writer makes "unit function:line | message" of
// them, with the function reduced to its qualified name there, off the
// caller's path. Swapped whole
// between the callers and the writer, so that neither allocates once both
// have grown to the usual batch.
struct Batch {
  struct Line {
    spdlog::log_clock::time_point time;
    size_t thread;
    spdlog::level::level_enum level;
    int line;
    size_t offset;       // the unit, then the function, then the message
    uint32_t unitSize;
    uint32_t functionSize;
    size_t size;         // all three
  };
  std::vector<Line> lines;
  std::string text;

  bool Empty() const { return lines.empty(); }
  void Clear() {
    lines.clear();
    text.clear();
  }
  void Release() {
    if (text.capacity() > kKeepBytes) std::string().swap(text);
    if (lines.capacity() * sizeof(Line) > kKeepBytes) std::vector<Line>().swap(lines);
  }
  // thread: the writing thread's id, 0 for spdlog's cached one of the caller.
  // function: as the caller gave it (a __PRETTY_FUNCTION__ text or a name).
  void Add(spdlog::level::level_enum level, std::string_view unit, std::string_view function,
           int line, const MessagePieces& message, size_t thread) {
    const size_t offset = text.size();
    const auto unitSize = static_cast<uint32_t>(std::min<size_t>(unit.size(), UINT32_MAX));
    const auto functionSize = static_cast<uint32_t>(std::min<size_t>(function.size(), UINT32_MAX));
    text.append(unit.data(), unitSize).append(function.data(), functionSize);
    for (size_t i = 0; i < message.count; ++i) text.append(message.part[i]);
    lines.push_back({spdlog::log_clock::now(),
                     thread ? thread : spdlog::details::os::thread_id(), level, line, offset,
                     unitSize, functionSize, text.size() - offset});
  }
  // "unit function:line | message" of a line, the function reduced to its
  // qualified name, into *out.
  void Body(const Line& line, std::string* out) const {
    const char* p = text.data() + line.offset;
    const std::string_view unit(p, line.unitSize);
    const std::string_view function(p + line.unitSize, line.functionSize);
    const size_t head = static_cast<size_t>(line.unitSize) + line.functionSize;
    const std::string_view message(p + head, line.size - head);
    char number[16];
    const char* numberEnd = std::to_chars(number, number + sizeof number, line.line).ptr;
    out->append(unit).append(1, ' ').append(QualifiedName(function)).append(1, ':');
    out->append(number, static_cast<size_t>(numberEnd - number)).append(" | ").append(message);
  }
};

// The console (standard error) behind a buffer of its own, written by a
// thread of its own, so that a console nobody reads (a pipe that is full)
// blocks only that thread. A line that does not fit in the buffer is
// dropped and counted; once a write goes through again the count is handed
// to `report`, on the console's thread.
class ConsoleOutlet {
 public:
  explicit ConsoleOutlet(std::function<void(uint64_t)> report) : report_(std::move(report)) {}
  ConsoleOutlet(const ConsoleOutlet&) = delete;
  ConsoleOutlet& operator=(const ConsoleOutlet&) = delete;

  // Starts the thread; false when it cannot be started.
  bool Start() {
    try {
      std::thread([this] { Run(); }).detach();
      return true;
    } catch (...) {
      return false;
    }
  }

  // Never waits for the console: the line goes into the buffer or is dropped.
  void Offer(const char* data, size_t size) {
    std::lock_guard<TavrinBoard::os::Mutex> lock(mutex_);
    if (broken_) return;
    if (pending_.size() + size > kConsoleBytes) {
      ++dropped_;
      return;
    }
    pending_.append(data, size);
    if (resting_) {
      resting_ = false;
      wake_.notify_one();
    }
  }

  // Waits until the buffer is written, as long as the console takes
  // something at least every kConsoleQuiet; false when it stopped taking.
  // A console found stuck is not waited for again until it moves.
  bool WaitDrained() {
    std::unique_lock<TavrinBoard::os::Mutex> lock(mutex_);
    while (!broken_ && (busy_ || !pending_.empty())) {
      if (stuckAt_ == rounds_) return false;
      const uint64_t seen = rounds_;
      if (!moved_.wait_for(lock, kConsoleQuiet, [&] { return rounds_ != seen; })) {
        stuckAt_ = rounds_;
        return false;
      }
    }
    return true;
  }

 private:
  void Run() {
    TavrinBoard::os::LowerOwnPriority();
    std::string writing;
    std::unique_lock<TavrinBoard::os::Mutex> lock(mutex_);
    for (;;) {
      resting_ = pending_.empty();
      wake_.wait(lock, [&] { return !pending_.empty(); });
      resting_ = false;
      writing.swap(pending_);
      busy_ = true;
      lock.unlock();
      const bool ok = TavrinBoard::os::WriteStream(TavrinBoard::os::StdStream::kError,
                                                   writing.data(), writing.size());
      writing.clear();
      if (writing.capacity() > kConsoleBytes) std::string().swap(writing);
      lock.lock();
      busy_ = false;
      ++rounds_;
      if (!ok) {  // closed or broken: nothing will be shown any more
        broken_ = true;
        pending_.clear();
      }
      const uint64_t lost = ok ? dropped_ : 0;
      dropped_ = 0;
      moved_.notify_all();
      if (lost > 0) {
        lock.unlock();
        report_(lost);
        lock.lock();
      }
    }
  }

  std::function<void(uint64_t)> report_;
  TavrinBoard::os::Mutex mutex_;
  TavrinBoard::os::CondVar wake_;
  TavrinBoard::os::CondVar moved_;
  std::string pending_;
  bool resting_ = false;
  bool busy_ = false;
  bool broken_ = false;
  uint64_t dropped_ = 0;
  uint64_t rounds_ = 0;
  uint64_t stuckAt_ = ~uint64_t{0};
};

}  // namespace

struct Log4::Impl {
  std::atomic<int> level{static_cast<int>(LogLevel::Info)};
  std::mutex observerLock;
  std::vector<std::pair<LogObserver, void*>> observers;
  std::atomic<size_t> observerCount{0};

  // What writes, only under writeLock: the file, the line layout and the
  // line it formats (the same bytes go to the file and the console). None of
  // it is ever destroyed: threads may log until the process ends.
  TavrinBoard::os::Mutex writeLock;
  std::shared_ptr<dorrit_log::RotatingLogFile> file;
  dorrit_log::LineLayout layout;
  std::string bodyText;  // "unit function:line | message"
  std::string lineText;  // the line as written
  spdlog::level::level_enum consoleLevel = spdlog::level::info;
  std::unique_ptr<ConsoleOutlet> console;
  bool directConsole = false;  // no console thread: written on the caller
  Batch direct;  // the one line of a direct write
  bool ready = false;

  // The queue and the writer's state, under queueLock.
  enum class WriterState { kBusy, kResting, kGathering };
  TavrinBoard::os::Mutex queueLock;
  TavrinBoard::os::CondVar wake;  // the writer waits here
  TavrinBoard::os::CondVar done;  // flushes and callers of a full queue wait here
  Batch queued;
  WriterState state = WriterState::kBusy;
  bool woken = false;       // a wake is under way: no second notify
  bool urgent = false;      // a warning or error is queued: write and flush at once
  bool unflushed = false;   // written by the writer since its last flush
  std::chrono::steady_clock::time_point flushDue;
  uint64_t flushTicket = 0;  // flushes asked for
  uint64_t flushDone = 0;    // the last ticket flushed
  int roomWaiters = 0;
  bool writerRunning = false;

  std::atomic<bool> async{false};
  std::atomic<bool> finished{false};
  std::mutex modeLock;

  bool Queued() const {
    return async.load(std::memory_order_acquire) && !TavrinBoard::os::ProcessExiting();
  }

  // Under queueLock: wakes the writer when it rests, or when it gathers and
  // `now` says not to wait for more lines.
  void WakeWriter(bool now) {
    if (woken || state == WriterState::kBusy) return;
    if (state == WriterState::kGathering && !now) return;
    woken = true;
    wake.notify_one();
  }

  // Under writeLock. At the end of a Windows process the console's thread is
  // gone, so the console is left out.
  // Each line is formatted once into lineText; the file holds the batch's
  // lines and writes them with one write at the end.
  void WriteBatch(const Batch& batch, bool exiting) {
    const bool toConsole = (console || directConsole) && !exiting;
    for (const Batch::Line& line : batch.lines) {
      if (!file && !(toConsole && line.level >= consoleLevel)) continue;
      try {
        bodyText.clear();
        batch.Body(line, &bodyText);
        lineText.clear();
        layout.Append(line.time, line.thread, line.level, bodyText, &lineText);
      } catch (...) {
        continue;  // out of memory: the line is lost
      }
      if (file) {
        try {
          file->Append(lineText.data(), lineText.size());
        } catch (...) {
        }
      }
      if (toConsole && line.level >= consoleLevel) {
        if (console) console->Offer(lineText.data(), lineText.size());
        else TavrinBoard::os::WriteStream(TavrinBoard::os::StdStream::kError, lineText.data(),
                                          lineText.size());
      }
    }
    if (file) {
      try {
        file->WritePending();
      } catch (...) {
      }
    }
    if (lineText.capacity() > kKeepBytes) std::string().swap(lineText);
    if (bodyText.capacity() > kKeepBytes) std::string().swap(bodyText);
  }

  // Under writeLock.
  void FlushFileLocked() {
    if (!file) return;
    try {
      file->flush();
    } catch (...) {
    }
  }

  // The writer's thread: takes what is queued in one batch, writes it, and
  // flushes the file after a warning or an error, when a flush is asked for,
  // or a second after the first line it left unflushed. It is woken once for
  // the first line of a batch and then gathers lines for a moment (at once
  // for a warning, an error, a flush or a large batch).
  void RunWriter() {
    // Below the callers: woken on the processor of the thread that logs,
    // the writer does not take it from that thread.
    TavrinBoard::os::LowerOwnPriority();
    Batch taken;
    std::unique_lock<TavrinBoard::os::Mutex> lock(queueLock);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      const bool flushWanted = flushTicket > flushDone;
      const bool due = unflushed && now >= flushDue;
      if (queued.Empty() && !flushWanted && !due) {
        // Large buffers are kept while lines come (a rest with lines still
        // to flush) and given back in the quiet after the flush, so a busy
        // stretch does not grow them afresh for every batch.
        if (!unflushed) {
          queued.Release();
          taken.Release();
        }
        state = WriterState::kResting;
        woken = false;
        if (unflushed) wake.wait_for(lock, flushDue - now, [&] { return woken; });
        else wake.wait(lock, [&] { return woken; });
        state = WriterState::kBusy;
        continue;
      }
      if (!queued.Empty() && !urgent && !flushWanted && !due && queued.lines.size() < kWakeLines) {
        state = WriterState::kGathering;
        woken = false;
        wake.wait_for(lock, kGather, [&] { return woken; });
        state = WriterState::kBusy;
      }
      std::swap(queued, taken);
      const bool flushNow = urgent || flushTicket > flushDone || due;
      const uint64_t ticket = flushTicket;
      urgent = false;
      if (roomWaiters > 0) done.notify_all();
      lock.unlock();
      {
        std::lock_guard<TavrinBoard::os::Mutex> guard(writeLock);
        WriteBatch(taken, false);
        if (flushNow) FlushFileLocked();
      }
      const bool wrote = !taken.Empty();
      taken.Clear();
      lock.lock();
      if (flushNow) {
        unflushed = false;
        flushDone = std::max(flushDone, ticket);
        done.notify_all();
      } else if (wrote && !unflushed) {
        unflushed = true;
        flushDue = std::chrono::steady_clock::now() + kFlushEvery;
      }
    }
  }

  bool StartWriter() {
    try {
      std::thread([this] { RunWriter(); }).detach();
    } catch (...) {
      return false;
    }
    std::lock_guard<TavrinBoard::os::Mutex> guard(queueLock);
    writerRunning = true;
    return true;
  }

  // Queues a line for the writer; waits only while the queue is full (the
  // file is behind), never for the console.
  void Enqueue(LogLevel lvl, std::string_view unit, std::string_view fn, int line,
               const MessagePieces& message, size_t thread) {
    std::unique_lock<TavrinBoard::os::Mutex> lock(queueLock);
    if (queued.lines.size() >= kQueueLines || queued.text.size() >= kQueueBytes) {
      ++roomWaiters;
      WakeWriter(true);
      done.wait(lock, [&] {
        return queued.lines.size() < kQueueLines && queued.text.size() < kQueueBytes;
      });
      --roomWaiters;
    }
    queued.Add(ToSpd(lvl), unit, fn, line, message, thread);
    const bool isUrgent = lvl >= LogLevel::Warn;
    if (isUrgent) urgent = true;
    WakeWriter(isUrgent || queued.lines.size() >= kWakeLines);
  }

  // Writes one line on the caller and flushes it. At the end of a Windows
  // process a lock held by a vanished thread is not waited for: the line is
  // then skipped.
  void WriteDirect(LogLevel lvl, std::string_view unit, std::string_view fn, int line,
                   const MessagePieces& message, size_t thread) {
    const bool exiting = TavrinBoard::os::ProcessExiting();
    if (exiting) {
      if (!writeLock.try_lock()) return;
    } else {
      writeLock.lock();
    }
    std::lock_guard<TavrinBoard::os::Mutex> guard(writeLock, std::adopt_lock);
    direct.Clear();
    direct.Add(ToSpd(lvl), unit, fn, line, message, thread);
    WriteBatch(direct, exiting);
    FlushFileLocked();
  }

  // Everything logged before the call is written and flushed when it returns,
  // or kFlushWait has passed: then it gives up with a line saying so. The
  // console is waited for while it takes lines.
  void FlushAll() {
    if (!ready) return;
    if (TavrinBoard::os::ProcessExiting()) {
      if (!writeLock.try_lock()) return;
      std::lock_guard<TavrinBoard::os::Mutex> guard(writeLock, std::adopt_lock);
      FlushFileLocked();
      return;
    }
    bool writerRuns = false;
    {
      std::unique_lock<TavrinBoard::os::Mutex> lock(queueLock);
      writerRuns = writerRunning;
      if (writerRuns) {
        const uint64_t ticket = ++flushTicket;
        WakeWriter(true);
        if (!done.wait_for(lock, kFlushWait, [&] { return flushDone >= ticket; })) {
          const size_t left = queued.lines.size();
          lock.unlock();
          WriteLine(LogLevel::Warn, "LogLibrary", "Log4::Flush", __LINE__,
                    "Log flush gave up after %ld ms: %lu lines not yet written",
                    static_cast<long>(kFlushWait.count()), static_cast<unsigned long>(left));
          return;
        }
      }
    }
    if (!writerRuns) {
      std::lock_guard<TavrinBoard::os::Mutex> guard(writeLock);
      FlushFileLocked();
    }
    if (console) console->WaitDrained();
  }

  void SetAsync(bool on) {
    std::lock_guard<std::mutex> guard(modeLock);
    if (!writerRunning || finished) return;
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
    if (!TavrinBoard::os::ProcessExiting()) async = false;
    FlushAll();
  }

  // thread: as for Batch::Add.
  void Write(LogLevel lvl, const char* unit, const char* function, int line,
             const MessagePieces& message, size_t thread = 0) {
    const std::string_view functionText = function ? function : "";
    const std::string_view unitText = unit ? unit : "";
    if (ready) {
      try {
        if (Queued()) Enqueue(lvl, unitText, functionText, line, message, thread);
        else WriteDirect(lvl, unitText, functionText, line, message, thread);
      } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
      }
    }
    if (observerCount.load(std::memory_order_acquire) > 0) {
      // The observers (tests, tools) take C strings.
      const std::string name(QualifiedName(functionText));
      std::string whole;
      for (size_t i = 0; i < message.count; ++i) whole.append(message.part[i]);
      std::lock_guard<std::mutex> lock(observerLock);
      for (auto& o : observers) {
        o.first(o.second, static_cast<int>(lvl), unit, name.c_str(), line, whole.c_str());
      }
    }
  }

  LOG4_PRINTF(6, 7)
  void WriteLine(LogLevel lvl, const char* unit, const char* function, int line,
                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    const Message message(format, args);
    va_end(args);
    Write(lvl, unit, function, line, message.Pieces());
  }

  // On the console's thread, once it writes again after dropping lines. Its
  // id is asked of the system: the library's threads keep no thread-local
  // state (a leak checker that walks their dynamic thread-local blocks at
  // the exit has been seen failing on them).
  void ReportDropped(uint64_t lines) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Console output: %lu lines dropped while the console took no more",
                  static_cast<unsigned long>(lines));
    Write(LogLevel::Warn, "LogLibrary", "LogLibrary::Console", __LINE__,
          MessagePieces(std::string_view(text)), spdlog::details::os::_thread_id());
  }
};

namespace {

class Cover final : public ClosedCover {
 public:
  Cover(Log4::Impl* impl, std::string unit, std::string function, int line)
      : impl_(impl), unit_(std::move(unit)), function_(std::move(function)), line_(line) {}
  ~Cover() override {
    const std::string text = "End" + std::string(msg_.empty() ? "" : ": ") + msg_;
    impl_->Write(LogLevel::Trace, endUnit_.empty() ? unit_.c_str() : endUnit_.c_str(),
                 endFunction_.empty() ? function_.c_str() : endFunction_.c_str(),
                 endLine_ ? endLine_ : line_, MessagePieces(std::string_view(text)));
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

  LogLevel consoleLevel = LogLevel::Info;
  ParseLevel(std::getenv("DORRIT_LOG_CONSOLE"), &consoleLevel);
  impl_->consoleLevel = ToSpd(consoleLevel);
  try {
    const auto dir = LogFolder();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / std::filesystem::u8path(ProgramName() + ".log");
    EndCutLine(path);
    spdlog::filename_t name;
    AssignFileName(&name, path);
    // Rotated by size, never losing this run's start (RotatingLogFile.h).
    auto file = std::make_shared<dorrit_log::RotatingLogFile>(name, 5 * 1024 * 1024, 3);
    file->set_pattern(dorrit_log::LineLayout::kPattern);
    impl_->file = file;
  } catch (...) {
    // No writable log folder: console only.
  }
  const bool consoleOn = impl_->consoleLevel != spdlog::level::off;
  impl_->ready = impl_->file || consoleOn;
  if (!impl_->ready) return;
  // The writer's and the console's threads run library code until the
  // process ends: without a hold on the library, every line is written and
  // flushed on its caller.
  if (!TavrinBoard::os::HoldOwnModule()) {
    impl_->directConsole = consoleOn;
    return;
  }
  if (consoleOn) {
    Impl* impl = impl_;
    impl_->console = std::make_unique<ConsoleOutlet>([impl](uint64_t n) { impl->ReportDropped(n); });
    if (!impl_->console->Start()) {
      impl_->console.reset();
      impl_->directConsole = true;
    }
  }
  if (impl_->StartWriter()) impl_->async = AsyncWanted();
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
void Log4::SetConsoleLevel(LogLevel level) {
  std::lock_guard<TavrinBoard::os::Mutex> guard(impl_->writeLock);
  impl_->consoleLevel = ToSpd(level);
}
LogLevel Log4::Level() const { return static_cast<LogLevel>(impl_->level.load()); }

#define DORRIT_WRITE_AT(Lvl)                                              \
  va_list args;                                                           \
  va_start(args, format);                                                 \
  const Message message(format, args);                                    \
  va_end(args);                                                           \
  impl_->Write(LogLevel::Lvl, unit, function, line, message.Pieces())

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
    impl_->Write(LogLevel::Trace, unit, function, line, MessagePieces(std::string_view("Begin")));
    return std::make_shared<Cover>(impl_, unit ? unit : "", std::string(QualifiedName(function ? function : "")), line);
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
