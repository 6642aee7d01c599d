/*
 * Writes a file under a temporary name and puts it in place with one move at the end. Calls go
 * Open, writes to Stream, then Commit. A non-empty temporary_ marks a file that still has to be
 * removed; failed commits and the destructor go through Abandon, which removes it.
 */
#include "tools/common/OutputFile.h"

#include "os/FileMove.h"
#include "os/Path.h"
#include "os/Random.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dorrit_tools {

namespace {

std::string TemporaryName(const std::string& target) {
  uint32_t n = 0;
  // If no random bytes are to be had, the address of n supplies the number. The modulo keeps the
  // suffix at six digits, 100000 to 999999.
  if (!TavrinBoard::os::RandomBytes(&n, sizeof n))
    n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&n));
  const std::string digits = std::to_string(100000 + n % 900000);
  return target + ".part-" + digits;
}

}  // namespace

std::string FileProblem(int error) {
  switch (error) {
    case ENOENT: return "no such file or folder";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "it is a folder";
    case ENOSPC: return "no space left";
    case EROFS: return "read-only file system";
    default: break;
  }
  std::string text = error ? std::strerror(error) : "failed";
  // The text follows a colon in a longer message, hence the small first letter.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Open(std::string* reason) {
  Abandon();
  std::error_code ec;
  if (std::filesystem::is_directory(TavrinBoard::os::FileSystemPath(target_), ec)) {
    if (reason) *reason = "cannot write " + target_ + ": it is a folder";
    return false;
  }
  temporary_ = TemporaryName(target_);
  // Cleared so that an open that fails without setting errno yields 0, worded as "failed", and not
  // some earlier error.
  errno = 0;
  stream_.open(TavrinBoard::os::FileSystemPath(temporary_), std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) {
    const int e = errno;
    temporary_.clear();
    if (reason) *reason = "cannot write " + target_ + ": " + FileProblem(e);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* reason) {
  if (!stream_.is_open()) {
    if (reason) *reason = "cannot write " + target_ + ": not opened";
    return false;
  }
  stream_.flush();
  // Checked before close and again after it, since buffered data can fail to reach the disk at
  // either step.
  const bool written = static_cast<bool>(stream_);
  stream_.close();
  if (!written || stream_.fail()) {
    Abandon();
    if (reason) *reason = "cannot write " + target_ + ": a write failed";
    return false;
  }
  std::string why;
  if (!TavrinBoard::os::MoveOver(temporary_, target_, &why)) {
    Abandon();
    if (reason) *reason = "cannot write " + target_ + ": " + why;
    return false;
  }
  // The move has used up the temporary file; with the name cleared, the destructor has nothing to
  // remove.
  temporary_.clear();
  return true;
}

void OutputFile::Abandon() {
  if (stream_.is_open()) stream_.close();
  stream_.clear();
  if (!temporary_.empty()) TavrinBoard::os::RemoveFile(temporary_, nullptr);
  temporary_.clear();
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* reason) {
  OutputFile file(path);
  if (!file.Open(reason)) return false;
  file.Stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  return file.Commit(reason);
}

bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  const fs::path pa = TavrinBoard::os::FileSystemPath(a), pb = TavrinBoard::os::FileSystemPath(b);
  std::error_code ec;
  if (fs::exists(pa, ec) && fs::exists(pb, ec)) {
    const bool same = fs::equivalent(pa, pb, ec);
    if (!ec) return same;
  }
  ec.clear();
  // Resolves the part of the path that exists and normalises the rest, so an output not yet
  // created can be compared too. On an error the plain spellings decide.
  const fs::path fa = fs::weakly_canonical(pa, ec);
  if (ec) return a == b;
  const fs::path fb = fs::weakly_canonical(pb, ec);
  if (ec) return a == b;
  return fa == fb;
}

}  // namespace dorrit_tools
