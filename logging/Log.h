// One-line logging and trace scopes over the Log4 facade.
//
//   LOG_INFO("Socket=%d", s);           // written only when info is enabled
//   LOG_TRACE_SCOPE();                  // begin line now, end line at scope exit
//   TRACE_END("Return: %s", "True");    // result text and position of this exit
//   return TRACE_BOOL(ok);              // "True"/"False" end text, returns ok
//   LOG_INFO("Request: %s", LogText(package.ToString()).c_str());  // capped text
//
// The source unit is the file name without folder and extension; the function
// is the qualified name of the enclosing operation.
#pragma once

#include "logging/Log4.h"

#include <cstddef>
#include <memory>
#include <string>

#ifndef DORRIT_LOG_TEXT_LIMIT
#define DORRIT_LOG_TEXT_LIMIT 4096
#endif

namespace TavrinBoard {

// Bare unit name of a __FILE__ text: "framework/Processor.cpp" -> "Processor".
// Evaluated at compile time when possible.
constexpr const char* LogUnitStart(const char* path) {
  const char* start = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') start = p + 1;
  }
  return start;
}

class TraceScope {
 public:
  TraceScope(const char* file, const char* function, int line);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  // Sets the end text and the position of this exit (printf-style).
  void End(int line, const char* format, ...) LOG4_PRINTF(3, 4);
  // "True"/"False" as end text; returns value.
  bool Bool(int line, bool value);
  // "Return: True"/"Return: False" (transport style); returns value.
  bool ReturnBool(int line, bool value);

 private:
  std::shared_ptr<ClosedCover> cover_;
  const char* file_;
  const char* function_;
  bool ended_ = false;
};

// Unit text of a file: copies the bare name without extension into buf.
const char* LogUnitName(const char* file, char* buf, unsigned size);

// The most bytes of a package's (or any peer's) text that one log line shows
// (the build setting DORRIT_LOG_TEXT_LIMIT).
constexpr size_t kLogTextLimit = DORRIT_LOG_TEXT_LIMIT;

// A text as a log line shows it: whole up to kLogTextLimit bytes; a longer
// one cut there (back to the start of a UTF-8 sequence) and followed by
// "... (N bytes)" with its whole size. Refers to text, which must outlive it:
// use it within the log statement.
class LogText {
 public:
  explicit LogText(const std::string& text, size_t limit = kLogTextLimit);
  LogText(const char* text, size_t length, size_t limit = kLogTextLimit);
  const char* c_str() const { return cut_.empty() ? whole_ : cut_.c_str(); }

 private:
  const char* whole_;
  std::string cut_;
};

}  // namespace TavrinBoard

#define DORRIT_LOG_AT(Level, ...)                                                            \
  do {                                                                                       \
    if (Log4* dorrit_log_ = Log4::Instance(); dorrit_log_ && dorrit_log_->Is##Level##Enabled()) { \
      char dorrit_unit_[64];                                                                 \
      dorrit_log_->Write##Level##Log(::TavrinBoard::LogUnitName(__FILE__, dorrit_unit_, 64),  \
                                     __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__);            \
    }                                                                                        \
  } while (0)

#define LOG_TRACE(...) DORRIT_LOG_AT(Trace, __VA_ARGS__)
#define LOG_DEBUG(...) DORRIT_LOG_AT(Debug, __VA_ARGS__)
#define LOG_INFO(...) DORRIT_LOG_AT(Info, __VA_ARGS__)
#define LOG_WARN(...) DORRIT_LOG_AT(Warn, __VA_ARGS__)
#define LOG_ERROR(...) DORRIT_LOG_AT(Error, __VA_ARGS__)

#define LOG_TRACE_SCOPE() ::TavrinBoard::TraceScope dorrit_trace_(__FILE__, __PRETTY_FUNCTION__, __LINE__)
#define TRACE_END(...) dorrit_trace_.End(__LINE__, __VA_ARGS__)
#define TRACE_BOOL(value) dorrit_trace_.Bool(__LINE__, (value))
#define TRACE_RETURN_BOOL(value) dorrit_trace_.ReturnBool(__LINE__, (value))
