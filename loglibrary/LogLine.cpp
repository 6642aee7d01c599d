/*
 * Builds a log line by appending its pieces to the caller's string. The text down to the second is
 * kept between calls and rebuilt when the second changes, while the rest is formatted on each
 * call. That kept state has no lock, so threads must not share an object.
 */
#include "loglibrary/LogLine.h"

#include <spdlog/details/os.h>

#include <charconv>
#include <chrono>
#include <ctime>

namespace dorrit_log {

namespace {

// Keeps the last two digits of v, zero-padded (7 gives 07), and returns the position after them
// for the next write.
char* Two(char* p, int v) {
  *p++ = static_cast<char>('0' + (v / 10) % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

void LineLayout::Append(spdlog::log_clock::time_point time, size_t thread,
                        spdlog::level::level_enum level, std::string_view text, std::string* out) {
  using std::chrono::duration_cast;
  const auto sinceEpoch = time.time_since_epoch();
  const auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  // Testing for inequality also rebuilds the stamp when the clock steps back.
  if (seconds.count() != second_) {
    // As the pattern formatter: the local time of the whole second.
    const std::tm tm = spdlog::details::os::localtime(spdlog::log_clock::to_time_t(time));
    char* p = stamp_;
    p = std::to_chars(p, stamp_ + 12, tm.tm_year + 1900).ptr;
    *p++ = '-';
    p = Two(p, tm.tm_mon + 1);
    *p++ = '-';
    p = Two(p, tm.tm_mday);
    *p++ = ' ';
    p = Two(p, tm.tm_hour);
    *p++ = ':';
    p = Two(p, tm.tm_min);
    *p++ = ':';
    p = Two(p, tm.tm_sec);
    *p++ = '.';
    // The length counts the final dot and stands in for a terminator, which stamp_ doesn't get.
    stampSize_ = static_cast<size_t>(p - stamp_);
    second_ = seconds.count();
  }
  // For 52.123 s after the epoch this is 52123 - 52000 = 123.
  const auto millis = duration_cast<std::chrono::milliseconds>(sinceEpoch) -
                      duration_cast<std::chrono::milliseconds>(seconds);
  const int ms = static_cast<int>(millis.count());
  char number[24];
  number[0] = static_cast<char>('0' + (ms / 100) % 10);
  number[1] = static_cast<char>('0' + (ms / 10) % 10);
  number[2] = static_cast<char>('0' + ms % 10);
  out->append(stamp_, stampSize_).append(number, 3).append(" [");
  // The milliseconds are already copied to out, so number can be reused; it has room for the 20
  // digits of a 64-bit maximum.
  const char* end = std::to_chars(number, number + sizeof number, thread).ptr;
  out->append(number, static_cast<size_t>(end - number)).append("] [");
  const spdlog::string_view_t name = spdlog::level::to_string_view(level);
  out->append(name.data(), name.size()).append("] ");
  out->append(text.data(), text.size()).append(spdlog::details::os::default_eol);
}

}  // namespace dorrit_log
