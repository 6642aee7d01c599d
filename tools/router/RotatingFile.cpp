/*
 * Appends lines while tracking the file's length in size_, so no write has to ask the file system;
 * Open seeds that count and Rotate resets it.
 */
#include "tools/router/RotatingFile.h"

#include <filesystem>
#include <system_error>

namespace dorrit_tools {

namespace fs = std::filesystem;

bool RotatingFile::Open(const std::string& path, size_t maxBytes, int keep) {
  path_ = path;
  maxBytes_ = maxBytes;
  keep_ = keep;
  std::error_code ec;
  const auto size = fs::file_size(fs::u8path(path), ec);
  size_ = ec ? 0 : static_cast<size_t>(size);
  file_.open(fs::u8path(path), std::ios::binary | std::ios::app);
  return file_.is_open();
}

void RotatingFile::Rotate() {
  file_.close();
  std::error_code ec;
  auto numbered = [&](int n) {
    fs::path p = fs::u8path(path_);
    p += "." + std::to_string(n);
    return p;
  };
  if (keep_ > 0) {
    fs::remove(numbered(keep_), ec);
    // Highest number first: with keep_ 3, .2 moves to .3 before .1 moves to .2, which would
    // otherwise replace it.
    for (int n = keep_ - 1; n >= 1; --n) fs::rename(numbered(n), numbered(n + 1), ec);
    fs::rename(fs::u8path(path_), numbered(1), ec);
  }
  file_.open(fs::u8path(path_), std::ios::binary | std::ios::trunc);
  size_ = 0;
}

void RotatingFile::Write(const std::string& line) {
  if (!file_.is_open()) return;
  // The 1 is the line feed; an empty file is not rotated, so an overlong line is written whole.
  if (size_ > 0 && size_ + line.size() + 1 > maxBytes_) Rotate();
  file_ << line << '\n';
  file_.flush();
  size_ += line.size() + 1;
}

}  // namespace dorrit_tools
