// The logging facade that the host's LogLibrary provides. The plugin only
// calls it: every call site asks for Log4::Instance() anew, logs nothing when
// it is null, and formats a message only when its level is enabled (use the
// macros of logging/Log.h, which do exactly that).
#pragma once

#include "os/Export.h"

#include <memory>

#if defined(LOGLIBRARY_BUILD)
#define LOGLIBRARY_API DORRIT_DLL_EXPORT
#else
#define LOGLIBRARY_API DORRIT_DLL_IMPORT
#endif

#if defined(__GNUC__)
#  define LOG4_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#  define LOG4_PRINTF(fmt_index, first_arg)
#endif

// The result text and end position of one traced scope. The library writes
// the scope's end line when the last handle is released.
class LOGLIBRARY_API ClosedCover {
 public:
  virtual ~ClosedCover();
  virtual void SetTraceEndMsg(const char* format, ...) LOG4_PRINTF(2, 3) = 0;
  virtual void SetTraceEndPos(const char* unit, const char* function, int line) = 0;
};

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 6 };

// Receives every line that is written, already formatted, on the writing
// thread. Only plain types cross the library boundary.
using LogObserver = void (*)(void* context, int level, const char* unit, const char* function,
                             int line, const char* message);

class LOGLIBRARY_API Log4 {
 public:
  // The process-wide logger, created on first use; null only if creation failed.
  static Log4* Instance();

  bool IsTraceEnabled() const;
  bool IsDebugEnabled() const;
  bool IsInfoEnabled() const;
  bool IsWarnEnabled() const;
  bool IsErrorEnabled() const;

  // printf-style writes: unit is the bare source unit ("Processor"),
  // function the qualified operation ("TavrinBoard::Processor::TransferThread").
  // A __PRETTY_FUNCTION__ text is accepted and reduced to the qualified name.
  void WriteTraceLog(const char* unit, const char* function, int line, const char* format, ...)
      LOG4_PRINTF(5, 6);
  void WriteDebugLog(const char* unit, const char* function, int line, const char* format, ...)
      LOG4_PRINTF(5, 6);
  void WriteInfoLog(const char* unit, const char* function, int line, const char* format, ...)
      LOG4_PRINTF(5, 6);
  void WriteWarnLog(const char* unit, const char* function, int line, const char* format, ...)
      LOG4_PRINTF(5, 6);
  void WriteErrorLog(const char* unit, const char* function, int line, const char* format, ...)
      LOG4_PRINTF(5, 6);

  // Writes the scope's begin line; the returned handle writes its end line.
  // Empty when trace is disabled.
  std::shared_ptr<ClosedCover> TraceBegin(const char* unit, const char* function, int line);

  // Level control: the environment variable DORRIT_LOG_LEVEL (or spdlog's
  // SPDLOG_LEVEL) is read at creation; SetLevel overrides it.
  void SetLevel(LogLevel level);
  LogLevel Level() const;
  // The lowest level the console (standard error) shows, as
  // DORRIT_LOG_CONSOLE sets it at creation (default info); the file is not
  // affected. A console off at creation stays off.
  void SetConsoleLevel(LogLevel level);

  // Observers see each written line (tests and tools). At most 8.
  bool AddObserver(LogObserver observer, void* context);
  void RemoveObserver(LogObserver observer, void* context);

  // Writes every line logged so far to its sinks and flushes them; returns
  // when they are on disk (waiting for the writer thread in asynchronous
  // mode, 10 s at most).
  void Flush();

  // Asynchronous mode (the default; DORRIT_LOG_ASYNC=0 turns it off at
  // creation): lines are written by the library's own thread, in their
  // order; a warning or error line is on disk when its call returns; other
  // lines within about a second. Turning it off writes what is queued first.
  // Async() is false when the mode is off or cannot be used (the process is
  // ending on Windows, or the library could not keep itself loaded).
  void SetAsync(bool on);
  bool Async() const;

  struct Impl;  // the library's own state

 private:
  Log4();
  ~Log4();
  Log4(const Log4&) = delete;
  Log4& operator=(const Log4&) = delete;
  Impl* impl_;
};

// A loopback port that was free when asked; a later call after an
// address-in-use failure yields another one. 0 when none could be found.
LOGLIBRARY_API int AssignPort();
