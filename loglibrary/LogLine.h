// The layout of one log line: "2027-01-02 23:30:52.123 [4711] [info] text"
// and the line end, byte for byte as spdlog's pattern formatter writes it
// with the pattern "%Y-%m-%d %H:%M:%S.%e [%t] [%l] %v" (local time, the
// level's long name, the platform's line end), but appended straight into
// the caller's buffer: nothing is allocated once the buffer has grown, and
// the local time is worked out once per second.
//
// One object per writing thread (it keeps the second it last worked out).
#pragma once

#include <spdlog/common.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dorrit_log {

class LineLayout {
 public:
  // The pattern this layout writes, for spdlog's formatter where one is
  // still needed.
  static constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e [%t] [%l] %v";

  // Appends the line of text, logged at time by thread at level, and the
  // line end to *out.
  void Append(spdlog::log_clock::time_point time, size_t thread, spdlog::level::level_enum level,
              std::string_view text, std::string* out);

 private:
  int64_t second_ = INT64_MIN;  // the second stamp_ was made for
  char stamp_[32] = {};         // "YYYY-MM-DD HH:MM:SS."
  size_t stampSize_ = 0;
};

}  // namespace dorrit_log
