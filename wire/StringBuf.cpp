#include "wire/StringBuf.h"

#include <algorithm>
#include <cstring>

#ifndef DORRIT_MAX_FRAME_BYTES
#error "DORRIT_MAX_FRAME_BYTES is set by the build (CMakeLists.txt)"
#endif

namespace TavrinBoard {

const size_t StringBuf::kMaxFrameBytes = DORRIT_MAX_FRAME_BYTES;

StringBuf::StringBuf() : buffer_(kInitialCapacity, '\0') {}

void StringBuf::Append(const char* data, size_t size) {
  if (size == 0) return;
  while (buffer_.size() - write_ < size) {
    if (read_ > kReclaimThreshold) {
      size_t unread = write_ - read_;
      std::memmove(buffer_.data(), buffer_.data() + read_, unread);
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(unread), buffer_.end(), '\0');
      read_ = 0;
      write_ = unread;
    } else {
      buffer_.resize(buffer_.size() + kGrowth, '\0');
    }
  }
  std::memcpy(buffer_.data() + write_, data, size);
  write_ += size;
}

std::streamsize StringBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  Append(s, static_cast<size_t>(n));
  return n;
}

StringBuf::int_type StringBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  Append(&c, 1);
  return ch;
}

bool StringBuf::TakePacket(std::string& payload, std::string& discarded) {
  const char* data = buffer_.data();
  int state = 0;           // 0: looking for the opening line feed, 1: reading the length
  size_t header = write_;  // start of the pending header (its opening line feed)
  size_t length = 0;
  int digits = 0;
  for (size_t i = read_; i < write_; ++i) {
    char c = data[i];
    if (c == '\n' && state == 0) {
      state = 1;
      header = i;
    } else if (c == '\n' && digits == 0) {
      // Empty header: the earlier line feed was no frame; this one may be.
      read_ = i;
      header = i;
    } else if (c == '\n' && length <= kMaxFrameBytes) {
      size_t available = write_ - (i + 1);
      if (available < length) return false;  // wait for the rest of the payload
      payload.assign(data + i + 1, length);
      read_ = i + 1 + length;
      Shrink();
      return true;
    } else if (c >= '0' && c <= '9' && state == 1 && digits < kMaxLengthDigits) {
      length = length * 10 + static_cast<size_t>(c - '0');
      ++digits;
    } else {
      // Stray bytes; also a whole header declaring more than any frame may
      // hold, so the next frame is looked for right after it.
      size_t from = state == 1 ? header : i;
      discarded.append(data + from, i + 1 - from);
      read_ = i + 1;
      state = 0;
      digits = 0;
      length = 0;
      header = write_;
    }
  }
  Shrink();
  return false;
}

void StringBuf::Shrink() {
  const size_t unread = write_ - read_;
  if (buffer_.size() <= kKeptCapacity || unread > kInitialCapacity) return;
  std::vector<char> fresh(kInitialCapacity, '\0');
  std::memcpy(fresh.data(), buffer_.data() + read_, unread);
  buffer_.swap(fresh);  // the grown block is freed with fresh
  read_ = 0;
  write_ = unread;
}

bool StringBuf::TakeFrame(std::string& payload, std::string& discarded) {
  while (TakePacket(payload, discarded)) {
    if (!payload.empty()) return true;
  }
  return false;
}

std::string StringBuf::TakeUnread() {
  std::string rest(buffer_.data() + read_, write_ - read_);
  read_ = 0;
  write_ = 0;
  if (buffer_.size() > kInitialCapacity) {
    std::vector<char>(kInitialCapacity, '\0').swap(buffer_);
  } else {
    std::fill(buffer_.begin(), buffer_.end(), '\0');
  }
  return rest;
}

}  // namespace TavrinBoard
