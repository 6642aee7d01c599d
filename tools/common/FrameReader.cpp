#include "tools/common/FrameReader.h"

#include <cstdio>

namespace dorrit_tools {

namespace {
const size_t kNone = static_cast<size_t>(-1);
const int kMaxDigits = 8;
}  // namespace

void FrameReader::Append(const char* data, size_t size) {
  Compact();
  buffer_.append(data, size);
}

void FrameReader::Clear() {
  buffer_.clear();
  read_ = 0;
}

void FrameReader::Compact() {
  // Reclaim consumed space once it is large and most of the buffer.
  if (read_ > 65536 && read_ * 2 > buffer_.size()) {
    buffer_.erase(0, read_);
    read_ = 0;
  }
}

bool FrameReader::Next(std::string& payload, std::string& discarded) {
  int state = 0;  // 0: looking for the opening line feed, 1: reading the length
  int digits = 0;
  size_t length = 0;
  size_t header = kNone;  // the pending header's opening line feed

  for (size_t i = read_; i < buffer_.size(); ++i) {
    const char c = buffer_[i];
    if (c == '\n') {
      if (state == 0 || digits == 0) {
        // Start of a header; an earlier lone line feed is dropped silently.
        state = 1;
        header = i;
        read_ = i;
        continue;
      }
      const size_t start = i + 1;
      if (buffer_.size() - start < length) {
        read_ = header;  // the pending header stays unread
        return false;
      }
      read_ = start + length;
      if (length == 0) {
        // Nothing to hand out; go on with the bytes after it.
        state = 0;
        digits = 0;
        header = kNone;
        i = read_ - 1;
        continue;
      }
      payload.assign(buffer_, start, length);
      return true;
    }
    if (state == 1 && c >= '0' && c <= '9' && digits < kMaxDigits) {
      length = length * 10 + static_cast<size_t>(c - '0');
      ++digits;
      continue;
    }
    // Not part of a frame: drop the pending run through this byte.
    const size_t from = header == kNone ? i : header;
    discarded.append(buffer_, from, i + 1 - from);
    read_ = i + 1;
    state = 0;
    digits = 0;
    length = 0;
    header = kNone;
  }
  return false;
}

std::string MakeFrame(const std::string& payload) {
  std::string frame;
  frame.reserve(payload.size() + 12);
  frame += '\n';
  frame += std::to_string(payload.size());
  frame += '\n';
  frame += payload;
  return frame;
}

std::string Printable(const std::string& bytes, size_t max_bytes) {
  std::string out;
  const size_t n = bytes.size() < max_bytes ? bytes.size() : max_bytes;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  if (bytes.size() > n) out += "...";
  return out;
}

}  // namespace dorrit_tools
