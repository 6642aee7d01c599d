/*
 * Shortens file names and long texts for log lines, and pairs a begin line with an end line for a
 * traced scope. The constructor takes a handle from Log4 only while trace is enabled, and End
 * gives it the result text and exit position. If no End took effect, the destructor fills in an
 * empty result before the handle is released.
 */
#include "logging/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace TavrinBoard {

const char* LogUnitName(const char* file, char* buf, unsigned size) {
  const char* start = LogUnitStart(file);
  const char* dot = std::strrchr(start, '.');
  size_t len = dot ? static_cast<size_t>(dot - start) : std::strlen(start);
  // Leaves room for the NUL: a size of 64 keeps at most 63 bytes. size must be at least 1.
  if (len >= size) len = size - 1;
  std::memcpy(buf, start, len);
  buf[len] = '\0';
  return buf;
}

LogText::LogText(const std::string& text, size_t limit)
    : LogText(text.c_str(), text.size(), limit) {}

// With limit 4, "abc" plus a three-byte character has its cut moved from 4 to 3 and reads "abc...
// (6 bytes)".
LogText::LogText(const char* text, size_t length, size_t limit) : whole_(text) {
  if (length <= limit) return;
  size_t cut = limit;
  // Never half a character: back to the first byte of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  cut_.reserve(cut + 32);
  cut_.assign(text, cut);
  cut_ += "... (";
  cut_ += std::to_string(length);
  cut_ += " bytes)";
}

TraceScope::TraceScope(const char* file, const char* function, int line)
    : file_(file), function_(function) {
  Log4* log = Log4::Instance();
  if (log && log->IsTraceEnabled()) {
    char unit[64];
    cover_ = log->TraceBegin(LogUnitName(file, unit, sizeof unit), function, line);
  }
}

TraceScope::~TraceScope() {
  if (cover_ && !ended_) {
    // An exit without an explicit end text: empty result, position unknown.
    Log4* log = Log4::Instance();
    if (log && log->IsTraceEnabled()) {
      char unit[64];
      cover_->SetTraceEndMsg("%s", "");
      cover_->SetTraceEndPos(LogUnitName(file_, unit, sizeof unit), function_, 0);
    }
  }
}

void TraceScope::End(int line, const char* format, ...) {
  if (!cover_) return;
  Log4* log = Log4::Instance();
  if (!log || !log->IsTraceEnabled()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char unit[64];
  // Passed through "%s" so that percent signs in the finished text are not read as a format again.
  cover_->SetTraceEndMsg("%s", text);
  cover_->SetTraceEndPos(LogUnitName(file_, unit, sizeof unit), function_, line);
  // Set only here: an End skipped while trace was off leaves the destructor's fallback in force.
  ended_ = true;
}

bool TraceScope::Bool(int line, bool value) {
  End(line, "%s", value ? "True" : "False");
  return value;
}

bool TraceScope::ReturnBool(int line, bool value) {
  End(line, "%s", value ? "Return: True" : "Return: False");
  return value;
}

}  // namespace TavrinBoard
