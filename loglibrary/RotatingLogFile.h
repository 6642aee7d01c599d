// The log file of a program, kept under a size by rotation, in a form a log
// reader expects: <name>.log is written, and when it would pass the size it
// becomes <name>.1.log, the older ones moving up to <name>.<keep>.log (the
// names of spdlog's rotating file). One rule more: the file that held this
// run's first line (the run's start: the settings, the versions, the first
// connection and errors) is never rotated away by the same run. Once it has
// moved up to the oldest place, it stays there and the file before it is
// dropped instead, so a long run (a bench of many thousand queries) keeps its
// start and its latest lines, and loses its middle. What came before the run
// is rotated away as by plain rotation.
//
// Lines are written in batches: Append holds a formatted line (rotating
// first when it would pass the size), WritePending writes the lines held
// with one write of the unbuffered file, so a batch costs one system call
// and nothing is allocated per line once the buffers have grown. As a sink
// of spdlog (log, flush) each line is written at once.
//
// A sink of spdlog for one thread (the writer's); a file that cannot be
// renamed is tried once more a moment later, then left, and the current
// file is emptied so it never grows past its size. A file that cannot be
// opened throws spdlog::spdlog_ex, as spdlog's own file sinks do (at a line:
// that line is lost, and the next one tries again).
#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <cstddef>

namespace dorrit_log {

class RotatingLogFile final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  // path: <folder>/<name>.log; maxBytes > 0; keep: how many older files.
  RotatingLogFile(spdlog::filename_t path, size_t maxBytes, size_t keep);

  ~RotatingLogFile() override;

  // The name of the file in place `index` (0: the one written).
  static spdlog::filename_t NameOf(const spdlog::filename_t& path, size_t index);

  // Holds one formatted line (its line end included) for the next write;
  // when it would take the file past its size, what is held is written and
  // the files rotate first. Throws spdlog::spdlog_ex when the file cannot
  // be opened (that line is lost).
  void Append(const char* line, size_t size);
  // Writes the lines held, with one write. Throws spdlog::spdlog_ex when
  // the write fails (those lines are lost).
  void WritePending();

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void Rotate();

  spdlog::filename_t path_;
  size_t maxBytes_;
  size_t keep_;
  size_t size_ = 0;
  size_t start_ = 0;  // the place of the file holding this run's first line
  bool open_ = true;
  spdlog::details::file_helper file_;
  spdlog::memory_buf_t pending_;  // lines appended, not yet written
  spdlog::memory_buf_t line_;     // the line a log call formats
};

}  // namespace dorrit_log
