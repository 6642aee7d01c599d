// Bus frames handled as text, for the benchmark's peers: frames cut by their
// header ("\n" LENGTH "\n" PAYLOAD) and answered by editing the compact JSON,
// with no parser, so a peer costs little beside the path it is measured on.
// Made for the benchmark's own clients: values are found by a text search of
// "key":"value", which holds for their compact packages.
#pragma once

#include <cstddef>
#include <string>

namespace dorrit_bench {

// Cuts frames from a byte stream. Next() gives the whole frame (header and
// payload) and the payload's position inside it.
class FrameCutter {
 public:
  void Append(const char* data, size_t n) { buffer_.append(data, n); }

  // 1: a frame in *frame; 0: need more bytes; -1: not a frame header.
  int Next(std::string* frame, size_t* payloadAt) {
    if (pos_ == buffer_.size()) {
      buffer_.clear();
      pos_ = 0;
      return 0;
    }
    if (buffer_[pos_] != '\n') return -1;
    size_t i = pos_ + 1, length = 0, digits = 0;
    while (i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9') {
      length = length * 10 + static_cast<size_t>(buffer_[i] - '0');
      ++i;
      if (++digits > 8) return -1;
    }
    if (i == buffer_.size()) return Compact();
    if (buffer_[i] != '\n' || digits == 0) return -1;
    const size_t end = i + 1 + length;
    if (end > buffer_.size()) return Compact();
    frame->assign(buffer_, pos_, end - pos_);
    *payloadAt = i + 1 - pos_;
    pos_ = end;
    return 1;
  }

 private:
  int Compact() {
    buffer_.erase(0, pos_);
    pos_ = 0;
    return 0;
  }
  std::string buffer_;
  size_t pos_ = 0;
};

// The text value of "key":"value" in compact JSON, or "" when absent.
inline std::string Field(const std::string& text, size_t from, const char* key) {
  const std::string pattern = std::string("\"") + key + "\":\"";
  const size_t at = text.find(pattern, from);
  if (at == std::string::npos) return std::string();
  const size_t start = at + pattern.size();
  const size_t end = text.find('"', start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// Replaces the value of "key":"..." (present) with value.
inline void SetField(std::string* text, size_t from, const char* key, const std::string& value) {
  const std::string pattern = std::string("\"") + key + "\":\"";
  const size_t at = text->find(pattern, from);
  if (at == std::string::npos) return;
  const size_t start = at + pattern.size();
  const size_t end = text->find('"', start);
  if (end != std::string::npos) text->replace(start, end - start, value);
}

inline std::string Frame(const std::string& payload) {
  return "\n" + std::to_string(payload.size()) + "\n" + payload;
}

// When the frame's payload (from `at`) is a request that holds
// "NeedResponse":true, appends to *answers the frame of its response: Sender
// and Receiver swapped, MsgType "Response", Result "Success" added, every
// other member kept. True when it answered.
inline bool AnswerByText(const std::string& frame, size_t at, std::string* answers) {
  if (frame.find("\"NeedResponse\":true", at) == std::string::npos ||
      Field(frame, at, "MsgType") != "Request")
    return false;
  std::string payload = frame.substr(at);
  const std::string sender = Field(payload, 0, "Sender");
  const std::string receiver = Field(payload, 0, "Receiver");
  SetField(&payload, 0, "Sender", receiver);
  SetField(&payload, 0, "Receiver", sender);
  SetField(&payload, 0, "MsgType", "Response");
  const size_t close = payload.rfind('}');
  if (close != std::string::npos) payload.insert(close, ",\"Result\":\"Success\"");
  *answers += Frame(payload);
  return true;
}

}  // namespace dorrit_bench
