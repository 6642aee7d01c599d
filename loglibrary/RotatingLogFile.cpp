#include "loglibrary/RotatingLogFile.h"

#include <spdlog/common.h>
#include <spdlog/details/os.h>
#include <spdlog/fmt/fmt.h>

#include <cstdio>
#include <tuple>
#include <utility>

namespace dorrit_log {

namespace {

// Lines held before they are written even within a batch.
constexpr size_t kPendingBytes = 64u << 10;

// The file without the C library's buffer: each write of a batch is one
// system call, and what is written is in the system's hands at once.
spdlog::file_event_handlers Unbuffered() {
  spdlog::file_event_handlers handlers;
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  };
  return handlers;
}

}  // namespace

RotatingLogFile::RotatingLogFile(spdlog::filename_t path, size_t maxBytes, size_t keep)
    : path_(std::move(path)),
      maxBytes_(maxBytes > 0 ? maxBytes : 1),
      keep_(keep),
      file_(Unbuffered()) {
  file_.open(NameOf(path_, 0));
  size_ = file_.size();
}

RotatingLogFile::~RotatingLogFile() {
  try {
    WritePending();
  } catch (...) {
  }
}

spdlog::filename_t RotatingLogFile::NameOf(const spdlog::filename_t& path, size_t index) {
  if (index == 0) return path;
  spdlog::filename_t base, ext;
  std::tie(base, ext) = spdlog::details::file_helper::split_by_extension(path);
  return fmt::format(SPDLOG_FILENAME_T("{}.{}{}"), base, index, ext);
}

void RotatingLogFile::Append(const char* line, size_t size) {
  if (!open_) {
    file_.reopen(false);  // throws while it still cannot be opened: that line is lost
    open_ = true;
    size_ = file_.size();
  }
  // size_ counts what is held too, so the rotation comes before the line
  // that would pass the size, as with a write per line.
  if (size_ + size > maxBytes_) {
    WritePending();
    if (file_.size() > 0) {
      Rotate();
      if (!open_) return;  // the fresh file could not be opened: the line is lost
    }
  }
  pending_.append(line, line + size);
  size_ += size;
  if (pending_.size() >= kPendingBytes) WritePending();
}

void RotatingLogFile::WritePending() {
  if (pending_.size() == 0) return;
  if (!open_) {
    pending_.clear();
    return;
  }
  try {
    file_.write(pending_);
  } catch (...) {
    pending_.clear();
    throw;
  }
  pending_.clear();
}

void RotatingLogFile::sink_it_(const spdlog::details::log_msg& msg) {
  line_.clear();
  formatter_->format(msg, line_);
  Append(line_.data(), line_.size());
  WritePending();
}

void RotatingLogFile::flush_() {
  WritePending();
  if (open_) file_.flush();
}

namespace {

bool MoveOver(const spdlog::filename_t& from, const spdlog::filename_t& to) {
  (void)spdlog::details::os::remove(to);
  return spdlog::details::os::rename(from, to) == 0;
}

}  // namespace

void RotatingLogFile::Rotate() {
  file_.close();
  open_ = false;
  // Every file moves up one place, the oldest dropping out; but once this
  // run's first file is in the oldest place, it stays and the file before
  // it is the one dropped.
  const size_t top = keep_ > 0 && start_ == keep_ ? keep_ - 1 : keep_;
  for (size_t i = top; i > 0; --i) {
    const spdlog::filename_t from = NameOf(path_, i - 1);
    if (!spdlog::details::os::path_exists(from)) continue;
    const spdlog::filename_t to = NameOf(path_, i);
    if (!MoveOver(from, to)) {
      // A reader or a virus scanner may hold it for a moment (Windows).
      spdlog::details::os::sleep_for_millis(100);
      (void)MoveOver(from, to);
    }
  }
  if (start_ < keep_) ++start_;
  size_ = 0;
  try {
    file_.reopen(true);  // emptied even when a move failed: it never grows past its size
    open_ = true;
  } catch (const spdlog::spdlog_ex&) {
    // Tried again at the next line.
  }
}

}  // namespace dorrit_log
